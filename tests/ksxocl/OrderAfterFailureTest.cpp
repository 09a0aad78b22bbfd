// An in-order queue keeps its order across a failure: a busy launch A writes X, then a
// command T waits for a user event U, U is set to -1 while A runs and T ends failed,
// but only after A has ended: its end says that what came before it on the queue has
// ended too. A blocking read of X enqueued after that on the same queue comes after A,
// so it reads every word A wrote.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class FailedCommand { OnePieceLaunch, SplitLaunch, Marker };

std::string commandName(const ::testing::TestParamInfo<FailedCommand> &info) {
  const char *names[] = {"OnePieceLaunch", "SplitLaunch", "Marker"};
  return names[static_cast<int>(info.param)];
}

constexpr size_t kItems = 1024, kSplitItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;

class OrderAfterFailureTest : public WithLcgKernels<::testing::TestWithParam<FailedCommand>> {};

TEST_P(OrderAfterFailureTest, ReadAfterTheFailedCommandSeesTheBusyLaunchValues) {
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  BusyLaunch busy(context, kernels->mayGrowGroups);
  cl_mem target = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  ASSERT_EQ(busy.enqueue(queue), CL_SUCCESS);
  cl_event command = nullptr;
  switch (GetParam()) {
  case FailedCommand::OnePieceLaunch:
  case FailedCommand::SplitLaunch: {
    size_t items = GetParam() == FailedCommand::SplitLaunch ? kSplitItems : kItems;
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, items, target, rounds, {gate}, &command),
              CL_SUCCESS);
    break;
  }
  case FailedCommand::Marker:
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &command), CL_SUCCESS);
    break;
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  bool busyAtFailure = busy.running();
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  EXPECT_TRUE(busyAtFailure)
      << "the busy launch had ended before the user event failed: give it more rounds";
  EXPECT_EQ(clWaitForEvents(1, &command), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_LT(executionStatus(command), CL_COMPLETE);
  EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE)
      << "the failed command ended before the busy launch ahead of it";

  // The read follows the failed command on the queue, and so the busy launch before it.
  busy.expectValues(queue);
  EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  expectWords(readWords(queue, target, kWords), std::vector<int>(kWords, kPattern),
              "the failed command's destination");

  ASSERT_EQ(clReleaseEvent(command), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  clReleaseMemObject(rounds);
  clReleaseMemObject(target);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(FailedCommands, OrderAfterFailureTest,
                         ::testing::Values(FailedCommand::OnePieceLaunch,
                                           FailedCommand::SplitLaunch, FailedCommand::Marker),
                         commandName);

}  // namespace
