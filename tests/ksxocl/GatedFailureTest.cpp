// A failure is not held up by commands that wait for a user event the caller has not set
// yet: the caller may set that event only after its wait for the failure returned. U3 is
// such an event, G a launch waiting for it; U fails, and the wait shown returns at once:
//  WaitU       Q1 = [G waits U3, D waits U]; clWaitForEvents(U).
//  WaitD       the same queue; clWaitForEvents(D).
//  CrossD      Q1 = [D waits U]; Q2 = [G waits U3, F waits D]; clWaitForEvents(D).
//  CrossFinish as CrossD; clFinish(Q1).
//  CrossOOO    as CrossD with Q2 out of order and F waiting for D and G.
// Enqueued after the failure, with no wait list: a launch H on Q1, which runs at once
// unless G is ahead of it, and a read R of G's buffer behind G. Once U3 is set, G runs,
// R gets its values, H runs, and D and F end failed without having changed anything.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class Gated { WaitU, WaitD, CrossD, CrossFinish, CrossOOO };

std::string gatedName(const ::testing::TestParamInfo<Gated> &info) {
  const char *names[] = {"WaitU", "WaitD", "CrossD", "CrossFinish", "CrossOOO"};
  return names[static_cast<int>(info.param)];
}

constexpr size_t kItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

class GatedFailureTest : public WithLcgKernels<::testing::TestWithParam<Gated>> {};

TEST_P(GatedFailureTest, WaitReturnsAtOnceAndTheGatedWorkRunsOnceItsEventIsSet) {
  const Gated mode = GetParam();
  const bool cross = mode != Gated::WaitU && mode != Gated::WaitD;
  cl_context context = cl->context;
  cl_command_queue q1 = newInOrderQueue(context, cl->device);
  cl_command_queue q2 = newQueue(
      context, cl->device, mode == Gated::CrossOOO ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
  cl_command_queue gQueue = cross ? q2 : q1;
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  cl_mem gOut = filledBuffer(context, kWords, kPattern),
         dOut = filledBuffer(context, kWords, kPattern);
  cl_mem fOut = filledBuffer(context, kWords, kPattern),
         hOut = filledBuffer(context, kWords, kPattern);
  cl_int status = CL_SUCCESS;
  cl_event u = clCreateUserEvent(context, &status);
  cl_event u3 = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  cl_event g = nullptr, d = nullptr, f = nullptr, h = nullptr, r = nullptr;
  if (!cross) {
    ASSERT_EQ(launchLcg(q1, kernels->keepsGroups, kItems, gOut, rounds, {u3}, &g), CL_SUCCESS);
    ASSERT_EQ(launchLcg(q1, kernels->keepsGroups, kItems, dOut, rounds, {u}, &d), CL_SUCCESS);
  } else {
    ASSERT_EQ(launchLcg(q1, kernels->keepsGroups, kItems, dOut, rounds, {u}, &d), CL_SUCCESS);
    ASSERT_EQ(launchLcg(q2, kernels->keepsGroups, kItems, gOut, rounds, {u3}, &g), CL_SUCCESS);
    std::vector<cl_event> fWaits = {d};
    if (mode == Gated::CrossOOO)
      fWaits.push_back(g);
    ASSERT_EQ(launchLcg(q2, kernels->mayGrowGroups, kItems, fOut, rounds, fWaits, &f), CL_SUCCESS);
  }
  ASSERT_EQ(clFlush(q1), CL_SUCCESS);
  ASSERT_EQ(clFlush(q2), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(u, -5), CL_SUCCESS);

  ASSERT_EQ(launchLcg(q1, kernels->mayGrowGroups, kItems, hOut, rounds, {}, &h), CL_SUCCESS);
  std::vector<int> read(kWords, 0);
  std::vector<cl_event> rWaits;
  if (mode == Gated::CrossOOO)
    rWaits.push_back(g);
  ASSERT_EQ(clEnqueueReadBuffer(gQueue, gOut, CL_FALSE, 0, kWords * sizeof(int), read.data(),
                                static_cast<cl_uint>(rWaits.size()),
                                rWaits.empty() ? nullptr : rWaits.data(), &r),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(gQueue), CL_SUCCESS);

  // The wait runs on a thread of its own: if it hangs, setting U3 lets it go.
  std::future<cl_int> waited = std::async(std::launch::async, [&] {
    switch (mode) {
    case Gated::WaitU:
      return clWaitForEvents(1, &u);
    case Gated::CrossFinish:
      return clFinish(q1);
    default:
      return clWaitForEvents(1, &d);
    }
  });
  const bool returned = waited.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the wait was held up by a command waiting for U3";
  if (returned) {
    EXPECT_EQ(executionStatus(g), CL_QUEUED);
    EXPECT_GT(executionStatus(r), CL_COMPLETE) << "the read overtook G";
    if (cross) {
      EXPECT_TRUE(endsWithin(h, std::chrono::seconds(10)))
          << "a launch enqueued after the failure, with nothing ahead, did not run";
    } else {
      EXPECT_EQ(executionStatus(h), CL_QUEUED) << "a launch overtook G";
    }
  }
  ASSERT_EQ(clSetUserEventStatus(u3, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(waited.get(),
            mode == Gated::CrossFinish ? CL_SUCCESS : CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  // Only the modes that wait for D know it has ended; in the others it ends on its own.
  EXPECT_TRUE(endsWithin(d, std::chrono::seconds(10))) << "D never ended";
  EXPECT_LT(executionStatus(d), CL_COMPLETE);
  EXPECT_EQ(executionStatus(u), -5);

  EXPECT_EQ(clWaitForEvents(1, &r), CL_SUCCESS);
  EXPECT_EQ(executionStatus(g), CL_COMPLETE);
  const std::vector<int> ran = lcgWords(kWords, kItems, kRounds, kPattern);
  expectWords(read, ran, "the read behind G");
  EXPECT_EQ(clFinish(q1), CL_SUCCESS);
  EXPECT_EQ(clFinish(q2), CL_SUCCESS);
  EXPECT_EQ(executionStatus(h), CL_COMPLETE);
  const std::vector<int> untouched(kWords, kPattern);
  expectWords(readWords(q1, hOut, kWords), ran, "H's buffer");
  expectWords(readWords(q1, dOut, kWords), untouched, "D's buffer");
  if (f) {
    EXPECT_EQ(clWaitForEvents(1, &f), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    expectWords(readWords(q1, fOut, kWords), untouched, "F's buffer");
  }

  for (cl_event event : {g, d, f, h, r, u, u3})
    if (event)
      clReleaseEvent(event);
  for (cl_mem buffer : {rounds, gOut, dOut, fOut, hOut})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(q2);
  clReleaseCommandQueue(q1);
}

INSTANTIATE_TEST_SUITE_P(Modes, GatedFailureTest,
                         ::testing::Values(Gated::WaitU, Gated::WaitD, Gated::CrossD,
                                           Gated::CrossFinish, Gated::CrossOOO),
                         gatedName);

}  // namespace
