// How a negative user-event status reaches the commands that wait for it, in the cases
// the runtime alone gets wrong or never ends:
// - a wait list holding an event that has already failed (a user event set before, or
//   a command that failed): the command still ends failed and changes nothing;
// - a command ahead on the in-order queue that waits for a user event not yet set: the
//   failed command ends after it, and nothing enqueued behind overtakes it;
// - the user event reads the status the caller set at once, and a second set is
//   refused.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

constexpr size_t kItems = 1024, kSplitItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

enum class Failed { UserEvent, Command };
enum class Waiter { OnePieceLaunch, SplitLaunch, Marker, CopyBuffer };

struct AlreadyFailedRow {
  Failed failed;
  Waiter waiter;
};

std::string alreadyFailedName(const ::testing::TestParamInfo<AlreadyFailedRow> &info) {
  const char *failed[] = {"FailedUserEvent", "FailedCommand"};
  const char *waiters[] = {"OnePieceLaunch", "SplitLaunch", "Marker", "CopyBuffer"};
  return std::string(failed[static_cast<int>(info.param.failed)]) + "_" +
         waiters[static_cast<int>(info.param.waiter)];
}

std::vector<AlreadyFailedRow> alreadyFailedRows() {
  std::vector<AlreadyFailedRow> rows;
  for (Failed failed : {Failed::UserEvent, Failed::Command})
    for (Waiter waiter : {Waiter::OnePieceLaunch, Waiter::SplitLaunch, Waiter::Marker,
                          Waiter::CopyBuffer})
      rows.push_back({failed, waiter});
  return rows;
}

class AlreadyFailedTest : public WithLcgKernels<::testing::TestWithParam<AlreadyFailedRow>> {};

// Waits for `event` for up to ten seconds; false if it has not ended by then (the
// runtime alone leaves such a command queued for good).
bool endsWithin10s(cl_event event) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (executionStatus(event) > CL_COMPLETE)
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

TEST_P(AlreadyFailedTest, CommandEndsFailedAndChangesNothing) {
  const AlreadyFailedRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem target = filledBuffer(context, kWords, kPattern);
  cl_mem source = filledBuffer(context, kWords, 0x33333333);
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
  switch (row.waiter) {
  case Waiter::OnePieceLaunch:
  case Waiter::SplitLaunch:
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups,
                        row.waiter == Waiter::SplitLaunch ? kSplitItems : kItems, target,
                        rounds, {failed}, &waiter),
              CL_SUCCESS);
    break;
  case Waiter::Marker:
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &failed, &waiter), CL_SUCCESS);
    break;
  case Waiter::CopyBuffer:
    ASSERT_EQ(clEnqueueCopyBuffer(queue, source, target, 0, 0, kItems * sizeof(int), 1, &failed,
                                  &waiter),
              CL_SUCCESS);
    break;
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_TRUE(endsWithin10s(waiter)) << "the command never ended";
  EXPECT_LT(executionStatus(waiter), CL_COMPLETE);
  EXPECT_EQ(clWaitForEvents(1, &waiter), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  expectWords(readWords(queue, target, kWords), std::vector<int>(kWords, kPattern),
              "the failed command's destination");
  // The queue goes on working.
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kSplitItems, target, rounds, {}, nullptr),
            CL_SUCCESS);
  expectWords(readWords(queue, target, kWords), lcgWords(kWords, kSplitItems, kRounds, kPattern),
              "a launch after the failure");

  clReleaseEvent(waiter);
  if (failed != gate)
    clReleaseEvent(failed);
  clReleaseEvent(gate);
  for (cl_mem buffer : {target, source, rounds})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(WaitLists, AlreadyFailedTest, ::testing::ValuesIn(alreadyFailedRows()),
                         alreadyFailedName);

class HandOverTest : public WithLcgKernels<::testing::Test> {};

// On one in-order queue: A waits for a user event G not yet set, T behind it waits for
// U. U fails: T ends failed only once A has ended, and a read enqueued behind T waits
// for A too; once G is set, A runs, T ends failed and the read gets A's values.
TEST_F(HandOverTest, AFailedCommandWaitsForACommandAheadThatWaitsForAUserEvent) {
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem ahead = filledBuffer(context, kWords, kPattern);
  cl_mem target = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  cl_int status = CL_SUCCESS;
  cl_event notSet = clCreateUserEvent(context, &status);
  cl_event failing = clCreateUserEvent(context, &status);
  cl_event aheadEvent = nullptr, command = nullptr, read = nullptr;
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, ahead, rounds, {notSet}, &aheadEvent),
            CL_SUCCESS);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, target, rounds, {failing}, &command),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(failing, -1), CL_SUCCESS);
  std::vector<int> words(kWords, 0);
  ASSERT_EQ(clEnqueueReadBuffer(queue, ahead, CL_FALSE, 0, kWords * sizeof(int), words.data(), 0,
                                nullptr, &read),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  // A command that ended ahead of A, or a read that overtook it, would end within a few
  // milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(executionStatus(command), CL_COMPLETE) << "the failed command ended before A";
  EXPECT_GT(executionStatus(read), CL_COMPLETE) << "the read overtook the command ahead";
  EXPECT_GT(executionStatus(aheadEvent), CL_COMPLETE);

  ASSERT_EQ(clSetUserEventStatus(notSet, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &command), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  EXPECT_EQ(executionStatus(aheadEvent), CL_COMPLETE);
  // The runtime fails what was enqueued behind a failed command on an in-order queue
  // before it failed; if the read ran, it ran after A.
  const std::vector<int> expected = lcgWords(kWords, kItems, kRounds, kPattern);
  if (clWaitForEvents(1, &read) == CL_SUCCESS)
    expectWords(words, expected, "the read behind the failure");
  else
    expectWords(words, std::vector<int>(kWords, 0), "the failed read's destination");
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  expectWords(readWords(queue, ahead, kWords), expected, "A's destination");
  expectWords(readWords(queue, target, kWords), std::vector<int>(kWords, kPattern),
              "the failed command's destination");

  for (cl_event event : {aheadEvent, command, read, notSet, failing})
    clReleaseEvent(event);
  for (cl_mem buffer : {ahead, target, rounds})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
}

// While a busy launch runs ahead of the command that waits for it, the user event reads
// the status the caller set, and setting it again is refused as for any user event.
TEST_F(HandOverTest, UserEventReadsItsStatusAtOnceAndIsSetOnce) {
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  BusyLaunch busy(context, kernels->mayGrowGroups);
  cl_mem target = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  cl_event command = nullptr;
  ASSERT_EQ(busy.enqueue(queue), CL_SUCCESS);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, target, rounds, {gate}, &command),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  bool busyAtFailure = busy.running();
  ASSERT_EQ(clSetUserEventStatus(gate, -7), CL_SUCCESS);
  EXPECT_EQ(executionStatus(gate), -7);
  EXPECT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_INVALID_OPERATION);
  EXPECT_EQ(clSetUserEventStatus(gate, -1), CL_INVALID_OPERATION);
  EXPECT_TRUE(busyAtFailure) << "the busy launch had ended first: give it more rounds";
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
