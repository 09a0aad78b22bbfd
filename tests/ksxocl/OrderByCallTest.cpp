// Which commands a failed user event reaches is fixed when clSetUserEventStatus is
// called: the commands already enqueued that wait for it through their wait lists (also
// through the events of other held commands, on other queues), and those already behind
// them on an in-order queue. A command enqueued after the call returned runs unless its
// own wait list holds a failed event, however long ago that failed.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

constexpr size_t kItems = 1000, kWords = kItems + 7;  // launches in two pieces
constexpr int kPattern = 0x5eed1e55;
constexpr int kEarlyRounds = 2, kLateRounds = 9;

enum class Ahead { Nothing, BusyLaunch };
enum class Failed { Marker, SplitLaunch };

struct LostRow {
  Ahead ahead;
  Failed failed;
};

std::string lostRowName(const ::testing::TestParamInfo<LostRow> &info) {
  return std::string(info.param.ahead == Ahead::Nothing ? "NothingAhead" : "BusyLaunchAhead") +
         (info.param.failed == Failed::Marker ? "_FailedMarker" : "_FailedSplitLaunch");
}

class ReachFixedAtFailureTest : public WithLcgKernels<::testing::TestWithParam<LostRow>> {};

// Round after round on one in-order queue: K1 writes `out`; D waits for U; E, behind D,
// writes `behind`; U fails. Then K2 writes `out` and a blocking read of `out` follows,
// neither waiting for anything: D and E end failed and change nothing, K2 runs after K1
// and the read returns K2's values.
TEST_P(ReachFixedAtFailureTest, CommandsEnqueuedAfterTheFailureRun) {
  const LostRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem early = filledBuffer(context, 1, kEarlyRounds);
  cl_mem late = filledBuffer(context, 1, kLateRounds);
  const int rounds = row.ahead == Ahead::BusyLaunch ? 4 : 25;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::unique_ptr<GatedLaunch> busy;
    if (row.ahead == Ahead::BusyLaunch) {
      busy = std::make_unique<GatedLaunch>(context, cl->device);
      ASSERT_TRUE(busy->ok()) << busy->error();
      ASSERT_EQ(busy->enqueue(queue), CL_SUCCESS);
    }
    cl_mem out = filledBuffer(context, kWords, kPattern);
    cl_mem failedOut = filledBuffer(context, kWords, kPattern);
    cl_mem behind = filledBuffer(context, kWords, kPattern);
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_event failed = nullptr, behindEvent = nullptr;
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, out, early, {}, nullptr), CL_SUCCESS);
    if (row.failed == Failed::Marker) {
      ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &failed), CL_SUCCESS);
    } else {
      ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, failedOut, late, {gate}, &failed),
                CL_SUCCESS);
    }
    ASSERT_EQ(launchLcg(queue, kernels->mayGrowGroups, kItems, behind, late, {}, &behindEvent),
              CL_SUCCESS);
    ASSERT_EQ(clSetUserEventStatus(gate, -2), CL_SUCCESS);

    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, out, late, {}, nullptr), CL_SUCCESS);
    if (busy) {
      // K2 came while the work ahead still ran; the blocking read waits for that work.
      ASSERT_TRUE(busy->stillHeld());
      busy->open();
    }
    std::vector<int> host(kWords, 0);
    EXPECT_EQ(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, kWords * sizeof(int), host.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
    expectWords(host, lcgWords(kWords, kItems, kLateRounds, kPattern), "the read after K2");
    if (busy) {
      EXPECT_EQ(executionStatus(busy->event), CL_COMPLETE) << "the read overtook the busy launch";
    }
    EXPECT_EQ(clWaitForEvents(1, &failed), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_EQ(clWaitForEvents(1, &behindEvent), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(executionStatus(behindEvent), CL_COMPLETE);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    expectWords(readWords(queue, failedOut, kWords), std::vector<int>(kWords, kPattern),
                "the failed launch's buffer");
    expectWords(readWords(queue, behind, kWords), std::vector<int>(kWords, kPattern),
                "the buffer of the command behind the failed one");
    if (busy)
      busy->expectValues(queue);

    for (cl_event e : {failed, behindEvent, gate})
      clReleaseEvent(e);
    for (cl_mem buffer : {out, failedOut, behind})
      clReleaseMemObject(buffer);
  }
  clReleaseMemObject(late);
  clReleaseMemObject(early);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReachFixedAtFailureTest,
                         ::testing::Values(LostRow{Ahead::Nothing, Failed::Marker},
                                           LostRow{Ahead::Nothing, Failed::SplitLaunch},
                                           LostRow{Ahead::BusyLaunch, Failed::Marker},
                                           LostRow{Ahead::BusyLaunch, Failed::SplitLaunch}),
                         lostRowName);

class TransitiveReachTest : public WithLcgKernels<::testing::TestWithParam<bool>> {};

// Q1 = [D waits for U]; Q2 = [E waits for D, F waits for nothing]; Q3 = [H waits for E].
// All are held until U fails; the failure reaches D, E and H through the wait lists, and
// F through its place behind E when Q2 is in order (out of order, F waits for nothing and
// runs at once). Afterwards a command waiting for D, E or U fails, and a launch waiting
// for nothing runs, also behind such a command on an in-order queue.
TEST_P(TransitiveReachTest, ReachesThroughHeldEventsOnOtherQueues) {
  const bool outOfOrder = GetParam();
  cl_context context = cl->context;
  cl_command_queue q1 = newInOrderQueue(context, cl->device);
  cl_command_queue q2 =
      newQueue(context, cl->device, outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
  cl_command_queue q3 = newInOrderQueue(context, cl->device);
  cl_mem rounds = filledBuffer(context, 1, kLateRounds);
  cl_mem d = filledBuffer(context, kWords, kPattern), e = filledBuffer(context, kWords, kPattern);
  cl_mem f = filledBuffer(context, kWords, kPattern), g = filledBuffer(context, kWords, kPattern);
  cl_mem h = filledBuffer(context, kWords, kPattern);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event dEvent = nullptr, eEvent = nullptr, fEvent = nullptr, hEvent = nullptr;
  ASSERT_EQ(launchLcg(q1, kernels->keepsGroups, kItems, d, rounds, {gate}, &dEvent), CL_SUCCESS);
  ASSERT_EQ(clEnqueueCopyBuffer(q2, d, e, 0, 0, kWords * sizeof(int), 1, &dEvent, &eEvent),
            CL_SUCCESS);
  ASSERT_EQ(launchLcg(q2, kernels->keepsGroups, kItems, f, rounds, {}, &fEvent), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(q3, 1, &eEvent, &hEvent), CL_SUCCESS);
  for (cl_command_queue q : {q1, q2, q3}) {
    ASSERT_EQ(clFlush(q), CL_SUCCESS);
  }
  if (outOfOrder) {
    ASSERT_TRUE(endsWithin(fEvent, std::chrono::seconds(10)))
        << "a launch that waits for nothing was held on an out-of-order queue";
  }
  EXPECT_EQ(executionStatus(eEvent), CL_QUEUED);
  EXPECT_EQ(executionStatus(hEvent), CL_QUEUED);

  ASSERT_EQ(clSetUserEventStatus(gate, -4), CL_SUCCESS);
  const cl_int failed = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  for (cl_event event : {dEvent, eEvent, fEvent, hEvent})
    ASSERT_TRUE(endsWithin(event, std::chrono::seconds(10))) << "a command never ended";
  EXPECT_EQ(clWaitForEvents(1, &hEvent), failed);
  EXPECT_EQ(clWaitForEvents(1, &eEvent), failed);
  EXPECT_EQ(clWaitForEvents(1, &dEvent), failed);
  EXPECT_EQ(clWaitForEvents(1, &fEvent), outOfOrder ? CL_SUCCESS : failed);
  for (cl_event event : {dEvent, eEvent, hEvent}) {
    EXPECT_LT(executionStatus(event), CL_COMPLETE);
  }

  // Enqueued after the failure: each waits for one event that failed, or for nothing.
  cl_event late[5] = {};
  ASSERT_EQ(clEnqueueMarkerWithWaitList(q3, 1, &eEvent, &late[0]), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(q1, 1, &dEvent, &late[1]), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(q2, 1, &gate, &late[2]), CL_SUCCESS);
  ASSERT_EQ(launchLcg(q2, kernels->keepsGroups, kItems, g, rounds, {}, &late[3]), CL_SUCCESS);
  ASSERT_EQ(launchLcg(q3, kernels->keepsGroups, kItems, h, rounds, {}, &late[4]), CL_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(clWaitForEvents(1, &late[i]), failed) << "late command " << i;
  }
  for (int i = 3; i < 5; ++i) {
    EXPECT_EQ(clWaitForEvents(1, &late[i]), CL_SUCCESS) << "late command " << i;
  }

  for (cl_command_queue q : {q1, q2, q3}) {
    EXPECT_EQ(clFinish(q), CL_SUCCESS);
  }
  const std::vector<int> untouched(kWords, kPattern),
      ran = lcgWords(kWords, kItems, kLateRounds, kPattern);
  expectWords(readWords(q1, d, kWords), untouched, "D's buffer");
  expectWords(readWords(q1, e, kWords), untouched, "E's buffer");
  expectWords(readWords(q1, f, kWords), outOfOrder ? ran : untouched, "F's buffer");
  expectWords(readWords(q1, g, kWords), ran, "the buffer of the launch after the failure on Q2");
  expectWords(readWords(q1, h, kWords), ran, "the buffer of the launch after the failure on Q3");

  for (cl_event event : late)
    clReleaseEvent(event);
  for (cl_event event : {dEvent, eEvent, fEvent, hEvent, gate})
    clReleaseEvent(event);
  for (cl_mem buffer : {rounds, d, e, f, g, h})
    clReleaseMemObject(buffer);
  for (cl_command_queue q : {q1, q2, q3})
    clReleaseCommandQueue(q);
}

INSTANTIATE_TEST_SUITE_P(SecondQueue, TransitiveReachTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "OutOfOrder" : "InOrder");
                         });

}  // namespace
