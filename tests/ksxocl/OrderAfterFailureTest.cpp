// A failure does not overtake running work. A gated launch A is held on the device while
// a command T of any kind waits for a user event U: T is behind A on its in-order queue,
// or has A (on another queue) in its wait list beside U; a launch B follows T on T's
// queue. U fails while A is held: T stays unended until A's gate opens, ends failed only
// once A has ended, B fails with it, and neither changes anything. A blocking read of A's buffer enqueued after that on T's queue gets
// every word A wrote.
#include "CommandKinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class Relation { BehindBusyLaunch, BusyLaunchInWaitList };

struct Row {
  Kind kind;
  Relation relation;
};

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Kind kind : allKinds())
    for (Relation relation : {Relation::BehindBusyLaunch, Relation::BusyLaunchInWaitList})
      rows.push_back({kind, relation});
  return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
  return std::string(kindName(info.param.kind)) + (info.param.relation == Relation::BehindBusyLaunch
                                                       ? "_BehindBusyLaunch"
                                                       : "_BusyLaunchInWaitList");
}

constexpr size_t kItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;

class OrderAfterFailureTest : public WithLcgKernels<::testing::TestWithParam<Row>> {};

TEST_P(OrderAfterFailureTest, FailedCommandsEndAfterTheBusyLaunchAndChangeNothing) {
  const Row &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_command_queue busyQueue =
      row.relation == Relation::BehindBusyLaunch ? queue : newInOrderQueue(context, cl->device);
  KindScene scene(context, row.kind, *kernels);
  scene.prepare(queue);
  GatedLaunch busy(context, cl->device);
  ASSERT_TRUE(busy.ok()) << busy.error();
  cl_mem behind = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  ASSERT_EQ(busy.enqueue(busyQueue), CL_SUCCESS);
  ASSERT_EQ(clFlush(busyQueue), CL_SUCCESS);
  std::vector<cl_event> waitList = {gate};
  if (row.relation == Relation::BusyLaunchInWaitList)
    waitList.push_back(busy.event);
  cl_event command = nullptr, behindEvent = nullptr;
  ASSERT_EQ(scene.enqueue(queue, waitList, &command), CL_SUCCESS);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, behind, rounds, {}, &behindEvent),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  ASSERT_TRUE(busy.stillHeld());
  EXPECT_TRUE(busy.keepsBack(command))
      << "the failed command ended while the launch it waits for was held";
  busy.open();

  EXPECT_EQ(clWaitForEvents(1, &command), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE)
      << "the failed command ended before the busy launch it waits for";
  EXPECT_LT(executionStatus(command), CL_COMPLETE);
  EXPECT_EQ(clWaitForEvents(1, &behindEvent), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_LT(executionStatus(behindEvent), CL_COMPLETE);

  // Enqueued after the failure: follows the busy launch when that is ahead on the queue.
  busy.expectValues(queue);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  scene.expectUntouched(queue);
  expectWords(readWords(queue, behind, kWords), std::vector<int>(kWords, kPattern),
              "the buffer of the launch behind the failed command");

  for (cl_event event : {command, behindEvent, gate})
    clReleaseEvent(event);
  clReleaseMemObject(rounds);
  clReleaseMemObject(behind);
  if (busyQueue != queue)
    clReleaseCommandQueue(busyQueue);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrderAfterFailureTest, ::testing::ValuesIn(allRows()), rowName);

}  // namespace

namespace {

// The failure reaches X on one queue through Y, which waits for the same user event
// behind a gated launch on another queue; X lists the user event before Y. X must end
// only once Y has, that is after the gated launch, although X's queue is looked at first.
class FailureThroughAFailedCommandTest : public WithLcgKernels<::testing::Test> {};

TEST_F(FailureThroughAFailedCommandTest, EndsAfterTheWorkTheOtherFailedCommandWaitsFor) {
  cl_context context = cl->context;
  cl_command_queue first = newInOrderQueue(context, cl->device);
  cl_command_queue busyQueue = newInOrderQueue(context, cl->device);
  GatedLaunch busy(context, cl->device);
  ASSERT_TRUE(busy.ok()) << busy.error();
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  ASSERT_EQ(busy.enqueue(busyQueue), CL_SUCCESS);
  cl_event y = nullptr, x = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(busyQueue, 1, &gate, &y), CL_SUCCESS);
  const cl_event xWaits[2] = {gate, y};
  ASSERT_EQ(clEnqueueMarkerWithWaitList(first, 2, xWaits, &x), CL_SUCCESS);
  ASSERT_EQ(clFlush(busyQueue), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  ASSERT_TRUE(busy.stillHeld());
  EXPECT_TRUE(busy.keepsBack(x)) << "X ended while the launch Y is behind was held";
  busy.open();

  EXPECT_EQ(clWaitForEvents(1, &x), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE)
      << "X ended before the busy launch that the failed command it waits for is behind";
  EXPECT_EQ(clWaitForEvents(1, &y), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  busy.expectValues(busyQueue);

  for (cl_event event : {x, y, gate})
    clReleaseEvent(event);
  clReleaseCommandQueue(busyQueue);
  clReleaseCommandQueue(first);
}

}  // namespace
