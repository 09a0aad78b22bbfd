// A run whose wait event fails while a gated launch enqueued just before it is held on
// the same queue. The failed run ends failed; after it, the graph run again on that
// queue gives the host's values, and destroying the graph while the queue still runs
// (the failed run not yet ended) is safe. Sizes meet both launch forms: a multiple of
// the work-group size and not.
#include <memory>
#include <string>

#include "DeviceFixture.h"
#include "gated_launch.h"

namespace {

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
    busy = std::make_unique<GatedLaunch>(clContext, device);
    ASSERT_TRUE(busy->ok()) << busy->error();

    input = Input(Desc(KSXTENRA_TYPE_F32, {GetParam().count}));
    ksxtenraTensor *negated = Unary(FromInput(input), KSXTENRA_UNARY_NEGATE);
    int status = -1;
    // Not the fixture's: one row destroys it while the queue runs.
    graph = ksxtenraGraphCreate(context, 1, &negated, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_NE(graph, nullptr);
  }

  void TearDown() override {
    if (busy)
      busy->open();
    if (queue)
      clFinish(queue);
    if (graph)
      ksxtenraGraphDestroy(graph);
    busy.reset();
    DeviceTest::TearDown();
  }

  std::unique_ptr<GatedLaunch> busy;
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
  // A first run builds what the graph's kernels need.
  ASSERT_EQ(Run(graph, binding, {out}), CL_SUCCESS);
  ASSERT_EQ(ReadAs<float>(out, row.count), negated);
  const std::vector<uint32_t> poison(row.count, kPoison);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, out, CL_TRUE, 0, row.count * 4, poison.data(), 0,
                                 nullptr, nullptr),
            CL_SUCCESS);

  cl_int rc = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(clContext, &rc), failed = nullptr;
  ASSERT_EQ(rc, CL_SUCCESS);
  ASSERT_EQ(busy->enqueue(queue), CL_SUCCESS);
  ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, &out, gate, &failed), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);

  switch (row.then) {
  case Then::RunAgain: {
    ASSERT_TRUE(busy->stillHeld());
    EXPECT_TRUE(busy->keepsBack(failed)) << "the failed run ended while the launch ahead was held";
    busy->open();
    EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(ExecutionStatus(failed), 0);
    cl_event again = nullptr;
    ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, &out, nullptr, &again), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &again), CL_SUCCESS);
    // The queue is in order: the run cannot end before the busy kernel ahead of it.
    EXPECT_EQ(ExecutionStatus(busy->event), CL_COMPLETE)
        << "the run ended while the launch enqueued before it still ran";
    clReleaseEvent(again);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    EXPECT_EQ(ReadAs<float>(out, row.count), negated);
    break;
  }
  case Then::DestroyWhileQueueRuns: {
    // Destroyed before the failed run has ended: it ends only once the launch ahead of
    // it has ended.
    EXPECT_EQ(ksxtenraGraphDestroy(graph), CL_SUCCESS);
    graph = nullptr;
    ASSERT_TRUE(busy->stillHeld());
    EXPECT_TRUE(busy->keepsBack(failed)) << "the failed run ended while the launch ahead was held";
    busy->open();
    EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(ExecutionStatus(failed), 0);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    std::vector<uint32_t> kept = ReadAs<uint32_t>(out, row.count);
    EXPECT_EQ(kept, poison) << "the failed run wrote its output";
    break;
  }
  }
  EXPECT_EQ(ExecutionStatus(busy->event), CL_COMPLETE);
  busy->expectValues(queue);
  clReleaseEvent(failed);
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
