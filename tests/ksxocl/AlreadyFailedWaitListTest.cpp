// A wait list holding an event that has already failed (a user event set negative
// before, or a command that failed): the command ends failed at once and changes
// nothing, which the runtime alone never does (it leaves such a command queued for
// good), and the queue goes on. And a user event set negative reads that status at
// once, while work runs ahead of the command waiting for it; a second set is refused.
#include "CommandKinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

constexpr size_t kItems = 1024, kSplitItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

enum class Failed { UserEvent, Command };

struct AlreadyFailedRow {
  Failed failed;
  Kind waiter;
};

std::string alreadyFailedName(const ::testing::TestParamInfo<AlreadyFailedRow> &info) {
  return std::string(info.param.failed == Failed::UserEvent ? "FailedUserEvent"
                                                            : "FailedCommand") +
         "_" + kindName(info.param.waiter);
}

std::vector<AlreadyFailedRow> alreadyFailedRows() {
  std::vector<AlreadyFailedRow> rows;
  for (Failed failed : {Failed::UserEvent, Failed::Command})
    for (Kind waiter : allKinds())
      rows.push_back({failed, waiter});
  return rows;
}

class AlreadyFailedTest : public WithLcgKernels<::testing::TestWithParam<AlreadyFailedRow>> {};

TEST_P(AlreadyFailedTest, CommandEndsFailedAndChangesNothing) {
  const AlreadyFailedRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  KindScene scene(context, row.waiter, *kernels);
  scene.prepare(queue);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -5), CL_SUCCESS);
  cl_event failed = gate;
  if (row.failed == Failed::Command) {
    cl_mem scratch = filledBuffer(context, kWords, kPattern);
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, scratch, rounds, {gate}, &failed),
              CL_SUCCESS);
    ASSERT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    clReleaseMemObject(scratch);
  }
  ASSERT_LT(executionStatus(failed), CL_COMPLETE);

  cl_event waiter = nullptr;
  ASSERT_EQ(scene.enqueue(queue, {failed}, &waiter), CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_TRUE(endsWithin(waiter, std::chrono::seconds(10))) << "the command never ended";
  EXPECT_LT(executionStatus(waiter), CL_COMPLETE);
  EXPECT_EQ(clWaitForEvents(1, &waiter), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  scene.expectUntouched(queue);
  // The queue goes on working.
  cl_mem after = filledBuffer(context, kWords, kPattern);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kSplitItems, after, rounds, {}, nullptr),
            CL_SUCCESS);
  expectWords(readWords(queue, after, kWords), lcgWords(kWords, kSplitItems, kRounds, kPattern),
              "a launch after the failure");

  clReleaseEvent(waiter);
  if (failed != gate)
    clReleaseEvent(failed);
  clReleaseEvent(gate);
  clReleaseMemObject(after);
  clReleaseMemObject(rounds);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(WaitLists, AlreadyFailedTest, ::testing::ValuesIn(alreadyFailedRows()),
                         alreadyFailedName);

class UserEventStatusTest : public WithLcgKernels<::testing::Test> {};

// While a gated launch is held ahead of the command that waits for it, the user event reads
// the status the caller set, and setting it again is refused as for any user event.
TEST_F(UserEventStatusTest, ReadsItsStatusAtOnceAndIsSetOnce) {
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  GatedLaunch busy(context, cl->device);
  ASSERT_TRUE(busy.ok()) << busy.error();
  cl_mem target = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  cl_event command = nullptr;
  ASSERT_EQ(busy.enqueue(queue), CL_SUCCESS);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, target, rounds, {gate}, &command),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -7), CL_SUCCESS);
  EXPECT_EQ(executionStatus(gate), -7);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_INVALID_OPERATION);
  EXPECT_EQ(clSetUserEventStatus(gate, -1), CL_INVALID_OPERATION);
  ASSERT_TRUE(busy.stillHeld());
  busy.open();
  EXPECT_EQ(clWaitForEvents(1, &command), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(executionStatus(gate), -7);
  busy.expectValues(queue);
  expectWords(readWords(queue, target, kWords), std::vector<int>(kWords, kPattern),
              "the failed command's destination");

  clReleaseEvent(command);
  clReleaseEvent(gate);
  clReleaseMemObject(rounds);
  clReleaseMemObject(target);
  clReleaseCommandQueue(queue);
}

}  // namespace
