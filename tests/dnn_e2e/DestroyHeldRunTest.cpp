// A graph destroyed at once, while its runs are still held: a gated launch is held first
// on the queue, then run R1 and run R2 of one graph (product, max pooling, tanh: several
// kernels and buffers of the graph's own), R2 or R1 waiting for a user event that fails
// or completes, and ksxtenraGraphDestroy right after the enqueues. A run with no failed
// wait ends CL_COMPLETE with the host's values, also one that the user event let go only
// after the destroy; a failed run ends negative and leaves its output; nothing ends
// before the launch ahead of it, and the queues go on with a new graph.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "gated_launch.h"

namespace {

constexpr size_t M = 40, K = 33, N = 48, kOut = (M - 1) * N;
constexpr uint32_t kPoison = 0xFFC0DEADu; // a NaN that tanh never gives

enum class Case {
  FailedRunAlone,           // R1 waits for U; U fails; destroyed
  RunAheadThenFailedRun,    // R1, then R2 waiting for U, on one queue; U fails; destroyed
  FailedRunOnSecondQueue,   // as above, R2 on a second queue
  DestroyedBeforeFailure,   // R1 waits for U; destroyed; U fails
  RunAheadThenCompletedRun, // as RunAheadThenFailedRun, U completes
  DestroyedBeforeCompletion // R1 waits for U; destroyed; U completes
};

const char *CaseName(Case c) {
  const char *names[] = {"FailedRunAlone",           "RunAheadThenFailedRun",
                         "FailedRunOnSecondQueue",   "DestroyedBeforeFailure",
                         "RunAheadThenCompletedRun", "DestroyedBeforeCompletion"};
  return names[static_cast<int>(c)];
}

/// One run: its inputs and output, the host's values, and its done event.
struct GraphRun {
  cl_mem a = nullptr, b = nullptr, out = nullptr;
  std::vector<float> want;
  cl_event done = nullptr;
};

class DestroyHeldRun : public DeviceTest, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    busy = std::make_unique<GatedLaunch>(clContext, device);
    ASSERT_TRUE(busy->ok()) << busy->error();
    cl_int rc = CL_SUCCESS;
    second = clCreateCommandQueue(clContext, device, 0, &rc);
    ASSERT_EQ(rc, CL_SUCCESS);
  }

  void TearDown() override {
    if (busy)
      busy->open();
    if (second) {
      clFinish(second);
      clReleaseCommandQueue(second);
    }
    busy.reset();
    DeviceTest::TearDown();
  }

  /// A new graph over new input records; not the fixture's, the test destroys it.
  KernelGraph *MakeGraph() {
    inputA = Input(Desc(KSXTENRA_TYPE_F32, {M, K}));
    inputB = Input(Desc(KSXTENRA_TYPE_F32, {K, N}));
    ksxtenraTensor *product = Binary(FromInput(inputA), FromInput(inputB), KSXTENRA_BINARY_MATMUL);
    const uint32_t window[] = {2, 1}, stride[] = {1, 1}, pad[] = {0, 0};
    ksxtenraTensor *pooled =
        Keep(ksxtenraNodeAddPooling(product, window, stride, pad, KSXTENRA_POOLING_MAX, nullptr));
    ksxtenraTensor *output = Unary(pooled, KSXTENRA_UNARY_TANH);
    int status = -1;
    KernelGraph *graph = ksxtenraGraphCreate(context, 1, &output, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return graph;
  }

  /// Inputs that differ with the seed, an output holding the poison, and tanh of the max
  /// of neighbouring product rows.
  GraphRun Prepare(int seed) {
    GraphRun run;
    std::vector<float> ha(M * K), hb(K * N);
    for (size_t i = 0; i < ha.size(); ++i)
      ha[i] = float(int((i * 5 + 3 * seed) % 17) - 8) / 8;
    for (size_t i = 0; i < hb.size(); ++i)
      hb[i] = float(int((i * 7 + seed) % 13) - 6) / 8;
    run.want.resize(kOut);
    for (size_t i = 0; i + 1 < M; ++i)
      for (size_t j = 0; j < N; ++j) {
        double rows[2] = {0, 0};
        for (size_t r = 0; r < 2; ++r)
          for (size_t k = 0; k < K; ++k)
            rows[r] += double(ha[(i + r) * K + k]) * hb[k * N + j];
        run.want[i * N + j] = float(std::tanh(std::max(rows[0], rows[1])));
      }
    run.a = Buffer(ha.data(), ha.size() * 4);
    run.b = Buffer(hb.data(), hb.size() * 4);
    const std::vector<uint32_t> poison(kOut, kPoison);
    run.out = Buffer(poison.data(), poison.size() * 4);
    return run;
  }

  int Enqueue(GraphRun &run, cl_command_queue q, KernelGraph *graph, cl_event wait) {
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    ksxtenraBindingAdd(binding, inputA, run.a);
    ksxtenraBindingAdd(binding, inputB, run.b);
    cl_mem outputs[] = {run.out};
    int status = ksxtenraGraphEnqueue(q, graph, binding, outputs, wait, &run.done);
    ksxtenraBindingDescriptorDestroy(binding);
    return status;
  }

  /// The run ended as it must, read on `q`: complete with the host's values, or failed
  /// with its output as it was. Releases its done event.
  void ExpectEnded(GraphRun &run, cl_command_queue q, bool completes, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_NE(run.done, nullptr);
    EXPECT_EQ(clWaitForEvents(1, &run.done),
              completes ? CL_SUCCESS : CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    const cl_int ended = ExecutionStatus(run.done);
    if (completes) {
      EXPECT_EQ(ended, CL_COMPLETE);
    } else {
      EXPECT_LT(ended, 0);
    }
    EXPECT_EQ(ExecutionStatus(busy->event), CL_COMPLETE)
        << "the run ended before the launch ahead of it";
    clReleaseEvent(run.done);
    run.done = nullptr;
    std::vector<float> got(kOut);
    ASSERT_EQ(
        clEnqueueReadBuffer(q, run.out, CL_TRUE, 0, kOut * 4, got.data(), 0, nullptr, nullptr),
        CL_SUCCESS);
    size_t wrong = 0;
    for (size_t i = 0; i < kOut; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &got[i], 4);
      wrong += completes ? !(std::fabs(got[i] - run.want[i]) <= 1e-5f) : bits != kPoison;
    }
    EXPECT_EQ(wrong, 0u) << (completes ? "values off the host's" : "output values changed");
  }

  std::unique_ptr<GatedLaunch> busy;
  cl_command_queue second = nullptr;
  ksxtenraTensor *inputA = nullptr, *inputB = nullptr;
};

TEST_P(DestroyHeldRun, RunsEndAsTheirWaitsSayAndTheQueuesGoOn) {
  const Case c = GetParam();
  KernelGraph *graph = MakeGraph();
  ASSERT_NE(graph, nullptr);
  // A first run builds the graph's kernels.
  GraphRun warm = Prepare(0);
  ASSERT_EQ(Enqueue(warm, queue, graph, nullptr), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &warm.done), CL_SUCCESS);
  clReleaseEvent(warm.done);

  GraphRun r1 = Prepare(1), r2 = Prepare(2);
  cl_int rc = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(clContext, &rc);
  ASSERT_EQ(rc, CL_SUCCESS);
  ASSERT_EQ(busy->enqueue(queue), CL_SUCCESS);
  const bool two = c == Case::RunAheadThenFailedRun || c == Case::FailedRunOnSecondQueue ||
                   c == Case::RunAheadThenCompletedRun;
  const bool completes =
      c == Case::RunAheadThenCompletedRun || c == Case::DestroyedBeforeCompletion;
  const bool destroyFirst =
      c == Case::DestroyedBeforeFailure || c == Case::DestroyedBeforeCompletion;
  cl_command_queue r2Queue = c == Case::FailedRunOnSecondQueue ? second : queue;
  if (two) {
    ASSERT_EQ(Enqueue(r1, queue, graph, nullptr), CL_SUCCESS);
    ASSERT_EQ(Enqueue(r2, r2Queue, graph, gate), CL_SUCCESS);
  } else {
    ASSERT_EQ(Enqueue(r1, queue, graph, gate), CL_SUCCESS);
  }
  if (destroyFirst) {
    EXPECT_EQ(ksxtenraGraphDestroy(graph), CL_SUCCESS);
  }
  ASSERT_EQ(clSetUserEventStatus(gate, completes ? CL_COMPLETE : -1), CL_SUCCESS);
  if (!destroyFirst) {
    EXPECT_EQ(ksxtenraGraphDestroy(graph), CL_SUCCESS);
  }
  ASSERT_TRUE(busy->stillHeld());
  for (GraphRun *run : {&r1, &r2}) {
    if (run->done) {
      EXPECT_TRUE(busy->keepsBack(run->done)) << "a run ended while the launch ahead was held";
    }
  }
  busy->open();

  // R2 first: it comes after R1 (by the queue, or by the graph's order across queues),
  // and so after the busy kernel, also when it fails.
  if (two)
    ExpectEnded(r2, r2Queue, completes, "R2");
  ExpectEnded(r1, queue, two || completes, "R1");
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(clFinish(second), CL_SUCCESS);
  busy->expectValues(queue);

  // A new graph of the same form runs right on both queues.
  KernelGraph *next = MakeGraph();
  ASSERT_NE(next, nullptr);
  for (cl_command_queue q : {queue, second}) {
    GraphRun run = Prepare(q == queue ? 3 : 4);
    ASSERT_EQ(Enqueue(run, q, next, nullptr), CL_SUCCESS);
    ExpectEnded(run, q, true, "a run of a new graph");
  }
  EXPECT_EQ(ksxtenraGraphDestroy(next), CL_SUCCESS);
  clReleaseEvent(gate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyHeldRun,
    ::testing::Values(Case::FailedRunAlone, Case::RunAheadThenFailedRun,
                      Case::FailedRunOnSecondQueue, Case::DestroyedBeforeFailure,
                      Case::RunAheadThenCompletedRun, Case::DestroyedBeforeCompletion),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(CaseName(info.param)); });

} // namespace
