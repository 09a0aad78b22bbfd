// Many threads enqueue while others fail user events.
// - Four threads, each on a queue of its own (two in order, two out of order), for a few
//   seconds: a launch A waits for the thread's user event U, a copy B of A's buffer
//   follows it (by queue order, or by its wait list), U completes or fails, and a launch
//   C enqueued after that waits for nothing. Every round ends right: A and B ran with
//   the host's values, or failed and left their buffers; C ran.
// - While four threads enqueue markers behind a gated launch, the failure of a user event
//   that a marker on an idle queue waits for ends that marker with the gate still
//   closed, round after round: nothing else's work holds a failure up.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

constexpr size_t kItems = 1024, kSplitItems = 1000, kWords = kItems + 7;
constexpr uint32_t kRounds = 3;

struct Tally {
  int rounds = 0, failed = 0, bad = 0;
  std::string first;
  void note(int round, const std::string &what) {
    if (bad++ == 0)
      first = "round " + std::to_string(round) + ": " + what;
  }
};

class EnqueueWhileFailingTest : public WithLcgKernels<::testing::Test> {
protected:
  // One thread's rounds until `deadline`; its own queue, kernel and buffers.
  void serve(int thread, std::chrono::steady_clock::time_point deadline, Tally &tally) {
    cl_context context = cl->context;
    const bool outOfOrder = thread % 2 == 1;
    cl_command_queue queue =
        newQueue(context, cl->device, outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
    cl_int status = CL_SUCCESS;
    // clSetKernelArg is not for two threads on one kernel.
    cl_kernel kernel = clCloneKernel(kernels->keepsGroups, &status);
    if (status != CL_SUCCESS) {
      tally.note(0, "clCloneKernel returned " + std::to_string(status));
      clReleaseCommandQueue(queue);
      return;
    }
    cl_mem a = filledBuffer(context, kWords, 0), b = filledBuffer(context, kWords, 0);
    cl_mem c = filledBuffer(context, kWords, 0), rounds = filledBuffer(context, 1, kRounds);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
      const int pattern = 0x40000000 | thread << 20 | (round & 0xfffff);
      const bool fails = (round + thread) % 3 == 0;
      const size_t items = round % 2 ? kSplitItems : kItems;
      const std::vector<int> patternWords(kWords, pattern);
      for (cl_mem buffer : {a, b, c})
        clEnqueueWriteBuffer(queue, buffer, CL_FALSE, 0, kWords * sizeof(int), patternWords.data(),
                             0, nullptr, nullptr);
      if (clFinish(queue) != CL_SUCCESS) {
        tally.note(round, "clFinish after the pattern writes failed");
        break;
      }
      cl_event gate = clCreateUserEvent(context, &status);
      cl_event ea = nullptr, eb = nullptr, ec = nullptr;
      cl_int enqueued = launchLcg(queue, kernel, items, a, rounds, {gate}, &ea);
      if (enqueued == CL_SUCCESS)
        enqueued = clEnqueueCopyBuffer(queue, a, b, 0, 0, kWords * sizeof(int), outOfOrder ? 1 : 0,
                                       outOfOrder ? &ea : nullptr, &eb);
      // Lets the other threads' calls meet this one's set.
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 4)));
      if (clSetUserEventStatus(gate, fails ? -1 : CL_COMPLETE) != CL_SUCCESS)
        tally.note(round, "clSetUserEventStatus failed");
      if (enqueued == CL_SUCCESS)
        enqueued = launchLcg(queue, kernel, items, c, rounds, {}, &ec);
      if (enqueued != CL_SUCCESS) {
        tally.note(round, "an enqueue returned " + std::to_string(enqueued));
        clFinish(queue);
      } else {
        const cl_int expected = fails ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS;
        const cl_int waitA = clWaitForEvents(1, &ea), waitB = clWaitForEvents(1, &eb);
        const cl_int waitC = clWaitForEvents(1, &ec);
        if (waitA != expected || waitB != expected || waitC != CL_SUCCESS)
          tally.note(round, "the waits returned " + std::to_string(waitA) + ", " +
                                std::to_string(waitB) + ", " + std::to_string(waitC) +
                                (fails ? " after a failure" : " after a completion"));
        const std::vector<int> ran = lcgWords(kWords, items, kRounds, pattern);
        const std::vector<int> &ab = fails ? patternWords : ran;
        if (readWords(queue, a, kWords) != ab || readWords(queue, b, kWords) != ab)
          tally.note(round, fails ? "a failed command changed its buffer"
                                  : "a command behind the completed event computed wrong values");
        if (readWords(queue, c, kWords) != ran)
          tally.note(round, "the launch enqueued after the set computed wrong values");
        tally.failed += fails;
      }
      for (cl_event event : {ea, eb, ec, gate})
        if (event)
          clReleaseEvent(event);
      ++tally.rounds;
    }
    clFinish(queue);
    for (cl_mem buffer : {a, b, c, rounds})
      clReleaseMemObject(buffer);
    clReleaseKernel(kernel);
    clReleaseCommandQueue(queue);
  }
};

TEST_F(EnqueueWhileFailingTest, EveryRoundRanRightOrFailedAndChangedNothing) {
  constexpr int kThreads = 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Tally tallies[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { serve(t, deadline, tallies[t]); });
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(tallies[t].bad, 0) << "thread " << t << " (" << tallies[t].rounds
                                 << " rounds), the first: " << tallies[t].first;
    EXPECT_GT(tallies[t].failed, 0) << "thread " << t << " failed no user event";
  }
}

TEST_F(EnqueueWhileFailingTest, FailureEndsWhileOtherQueuesAreHeld) {
  constexpr int kSpammers = 4, kFailures = 40;
  constexpr long kMarkersEach = 4096;  // enough to overlap the failures, and bounded
  cl_context context = cl->context;
  cl_command_queue busyQueue = newInOrderQueue(context, cl->device);
  GatedLaunch busy(context, cl->device);
  ASSERT_TRUE(busy.ok()) << busy.error();
  ASSERT_EQ(busy.enqueue(busyQueue), CL_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<long> enqueued{0};
  std::vector<std::thread> spammers;
  for (int t = 0; t < kSpammers; ++t)
    spammers.emplace_back([&] {
      cl_command_queue queue = newInOrderQueue(context, cl->device);
      for (long n = 0; !stop && n < kMarkersEach; ++n) {
        clEnqueueMarkerWithWaitList(queue, 1, &busy.event, nullptr);
        ++enqueued;
      }
      while (!stop)
        std::this_thread::yield();
      clFinish(queue);
      clReleaseCommandQueue(queue);
    });
  // Ends the spammers on every way out: their queues drain once the gate opens.
  struct Stopper {
    std::atomic<bool> &stop;
    GatedLaunch &busy;
    std::vector<std::thread> &threads;
    ~Stopper() {
      stop = true;
      busy.open();
      for (std::thread &thread : threads)
        thread.join();
    }
  } stopper{stop, busy, spammers};
  while (enqueued < kSpammers)
    std::this_thread::yield();

  // Each failure has nothing ahead of it, so it ends while the gate still holds the work
  // that every other queue waits for: a failure that waited for that work would end
  // only once the gate's bound opened it.
  cl_command_queue idle = newInOrderQueue(context, cl->device);
  int wrong = 0;
  for (int i = 0; i < kFailures; ++i) {
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context, &status), marker = nullptr;
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(clEnqueueMarkerWithWaitList(idle, 1, &gate, &marker), CL_SUCCESS);
    ASSERT_EQ(clSetUserEventStatus(gate, -9), CL_SUCCESS);
    wrong += clWaitForEvents(1, &marker) != CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
    clReleaseEvent(marker);
    clReleaseEvent(gate);
  }
  EXPECT_EQ(wrong, 0) << "of " << kFailures << " waits";
  EXPECT_TRUE(busy.stillHeld())
      << " (if the bound opened it, a failure with nothing ahead waited for other queues' work)";
  clReleaseCommandQueue(idle);
  stop = true;
  busy.open();
  for (std::thread &thread : spammers)
    thread.join();
  spammers.clear();
  clReleaseCommandQueue(busyQueue);
}

}  // namespace
