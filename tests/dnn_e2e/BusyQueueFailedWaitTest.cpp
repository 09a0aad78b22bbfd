// A run whose wait event fails while a busy kernel enqueued just before it still runs
// on the same queue. The failed run ends failed; after it, the graph run again on that
// queue gives the host's values, and destroying the graph while the queue still runs
// (the failed run not yet ended) is safe. Sizes meet both launch forms: a multiple of
// the work-group size and not.
#include <memory>
#include <string>

#include "BusyKernel.h"
#include "DeviceFixture.h"

namespace {

// Long enough that enqueueing the graph and failing its event (well under a
// millisecond) ends far before the busy kernel, also on two loaded processors.
constexpr double kBusyMilliseconds = 400;
constexpr uint32_t kPoison = 0xFFC0DEADu; // a NaN that no negation gives

enum class Then { RunAgain, DestroyWhileQueueRuns };

struct Row {
  const char *name;
  size_t count;
  Then then;
};

class BusyQueueFailedWait : public DeviceTest, public ::testing::WithParamInterface<Row> {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    busyKernel = std::make_unique<BusyKernel>(clContext, device, queue, kBusyMilliseconds);
    ASSERT_TRUE(busyKernel->ok());

    input = Input(Desc(KSXTENRA_TYPE_F32, {GetParam().count}));
    ksxtenraTensor *negated = Unary(FromInput(input), KSXTENRA_UNARY_NEGATE);
    int status = -1;
    // Not the fixture's: one row destroys it while the queue runs.
    graph = ksxtenraGraphCreate(context, 1, &negated, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_NE(graph, nullptr);
  }

  void TearDown() override {
    if (queue)
      clFinish(queue);
    if (graph)
      ksxtenraGraphDestroy(graph);
    busyKernel.reset();
    DeviceTest::TearDown();
  }

  cl_int EnqueueSpin(cl_event *event) { return busyKernel->Enqueue(queue, event); }
  void ExpectSpinResult() { busyKernel->ExpectResult(queue); }

  std::unique_ptr<BusyKernel> busyKernel;
  ksxtenraTensor *input = nullptr;
  KernelGraph *graph = nullptr;
};

TEST_P(BusyQueueFailedWait, FailedRunBehindABusyKernelThenTheQueueGoesOn) {
  const Row &row = GetParam();
  std::vector<float> x(row.count), negated(row.count);
  for (size_t i = 0; i < row.count; ++i) {
    x[i] = float(int(i % 7) - 3) * 0.75f + float(i) / 64;
    negated[i] = -x[i];
  }
  cl_mem in = Buffer(x.data(), x.size() * 4), out = Buffer(x.size() * 4);
  ksxtenraBindingDescriptor *binding = Bind({{input, in}});
  // A first run builds what the graph's kernels need, so that the failing run below is
  // enqueued in far less time than the busy kernel takes.
  ASSERT_EQ(Run(graph, binding, {out}), CL_SUCCESS);
  ASSERT_EQ(ReadAs<float>(out, row.count), negated);
  const std::vector<uint32_t> poison(row.count, kPoison);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, out, CL_TRUE, 0, row.count * 4, poison.data(), 0,
                                 nullptr, nullptr),
            CL_SUCCESS);

  cl_int rc = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(clContext, &rc), busy = nullptr, failed = nullptr;
  ASSERT_EQ(rc, CL_SUCCESS);
  ASSERT_EQ(EnqueueSpin(&busy), CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, &out, gate, &failed), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  EXPECT_GT(ExecutionStatus(busy), CL_COMPLETE)
      << "the busy kernel had ended before the wait event failed (" << busyKernel->rounds
      << " rounds)";

  switch (row.then) {
  case Then::RunAgain: {
    EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(ExecutionStatus(failed), 0);
    cl_event again = nullptr;
    ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, &out, nullptr, &again), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &again), CL_SUCCESS);
    // The queue is in order: the run cannot end before the busy kernel ahead of it.
    EXPECT_EQ(ExecutionStatus(busy), CL_COMPLETE)
        << "the run ended while the busy kernel enqueued before it still ran";
    clReleaseEvent(again);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    EXPECT_EQ(ReadAs<float>(out, row.count), negated);
    break;
  }
  case Then::DestroyWhileQueueRuns: {
    // Destroyed before the failed run has ended: it ends only once the busy kernel
    // ahead of it has ended.
    EXPECT_GT(ExecutionStatus(busy), CL_COMPLETE)
        << "the busy kernel had ended before the graph was destroyed";
    EXPECT_EQ(ksxtenraGraphDestroy(graph), CL_SUCCESS);
    graph = nullptr;
    EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(ExecutionStatus(failed), 0);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    std::vector<uint32_t> kept = ReadAs<uint32_t>(out, row.count);
    EXPECT_EQ(kept, poison) << "the failed run wrote its output";
    break;
  }
  }
  EXPECT_EQ(ExecutionStatus(busy), CL_COMPLETE);
  ExpectSpinResult();
  clReleaseEvent(failed);
  clReleaseEvent(busy);
  clReleaseEvent(gate);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BusyQueueFailedWait,
    ::testing::Values(Row{"Size33NotAGroupMultiple_RunAgain", 33, Then::RunAgain},
                      Row{"Size64AGroupMultiple_RunAgain", 64, Then::RunAgain},
                      Row{"Size33NotAGroupMultiple_DestroyWhileQueueRuns", 33,
                          Then::DestroyWhileQueueRuns},
                      Row{"Size64AGroupMultiple_DestroyWhileQueueRuns", 64,
                          Then::DestroyWhileQueueRuns}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
