// A user event set from a runtime thread: a CL_COMPLETE callback of a launch on one
// queue sets user event U2 (and releases what it owns: its reference of U2 and the
// launch's event), while a launch on a second queue waits for U2. Round after round,
// with U2 failed every launch on the second queue ends with a negative status and its
// buffer keeps its pattern; with U2 complete it runs with the right values.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

struct Case {
  bool fails;  // U2 is set to -1, else to CL_COMPLETE
  bool split;  // the launch that waits for U2 runs in pieces
  int rounds;
};

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  const Case &c = info.param;
  return std::string(c.split ? "SplitLaunch" : "OnePieceLaunch") +
         (c.fails ? "WaitsForFailedEvent" : "WaitsForCompletedEvent");
}

constexpr size_t kGroup = kLcgGroup, kSlack = 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

// What the callbacks share with the test: the status they set, and how many ran.
struct Callbacks {
  cl_int status = CL_COMPLETE;
  std::mutex mutex;
  std::condition_variable ran;
  int count = 0;
};

// The callback's user data: its own reference of U2, and the callbacks' shared state.
struct Handoff {
  cl_event gate;
  Callbacks *callbacks;
};

void CL_CALLBACK setGate(cl_event launched, cl_int, void *data) {
  Handoff *handoff = static_cast<Handoff *>(data);
  Callbacks &callbacks = *handoff->callbacks;
  clSetUserEventStatus(handoff->gate, callbacks.status);
  clReleaseEvent(handoff->gate);
  clReleaseEvent(launched);
  delete handoff;
  std::lock_guard<std::mutex> lock(callbacks.mutex);
  ++callbacks.count;
  callbacks.ran.notify_all();
}

class CallbackFailsUserEventTest : public WithLcgKernels<::testing::TestWithParam<Case>> {};

TEST_P(CallbackFailsUserEventTest, LaunchesWaitingForTheEventEndAsItWasSet) {
  const Case &c = GetParam();
  cl_context context = cl->context;
  const size_t items = c.split ? kGroup + 1 : kGroup;
  cl_command_queue setter = newInOrderQueue(context, cl->device);
  cl_command_queue waiter = newInOrderQueue(context, cl->device);
  cl_mem setterOut = filledBuffer(context, kGroup, kPattern);
  cl_mem waiterOut = filledBuffer(context, items + kSlack, kPattern);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  // Outlives the test when a callback is lost, so that a late one finds it.
  auto *shared = new Callbacks;
  Callbacks &callbacks = *shared;
  callbacks.status = c.fails ? -1 : CL_COMPLETE;

  int unexpected = 0;
  for (int round = 0; round < c.rounds; ++round) {
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(context, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(clRetainEvent(gate), CL_SUCCESS);  // the callback's reference
    cl_event launched = nullptr, waiting = nullptr;
    ASSERT_EQ(launchLcg(setter, kernels->mayGrowGroups, kGroup, setterOut, rounds, {},
                        &launched),
              CL_SUCCESS);
    ASSERT_EQ(clSetEventCallback(launched, CL_COMPLETE, setGate,
                                 new Handoff{gate, &callbacks}),
              CL_SUCCESS);
    ASSERT_EQ(launchLcg(waiter, kernels->keepsGroups, items, waiterOut, rounds, {gate},
                        &waiting),
              CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
    ASSERT_EQ(clFlush(setter), CL_SUCCESS);
    cl_int waited = clWaitForEvents(1, &waiting);
    cl_int ended = executionStatus(waiting);
    if (c.fails)
      unexpected += waited != CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST || ended >= CL_COMPLETE;
    else
      unexpected += waited != CL_SUCCESS || ended != CL_COMPLETE;
    ASSERT_EQ(clReleaseEvent(waiting), CL_SUCCESS);
  }
  EXPECT_EQ(unexpected, 0) << "of " << c.rounds << " launches waiting for the event";
  EXPECT_EQ(clFinish(setter), CL_SUCCESS);
  EXPECT_EQ(clFinish(waiter), CL_SUCCESS);
  {
    // Every launch on the first queue ran, so every callback runs; the bound only keeps
    // a lost callback from hanging the test.
    std::unique_lock<std::mutex> lock(callbacks.mutex);
    bool allRan = callbacks.ran.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return callbacks.count == c.rounds; });
    EXPECT_TRUE(allRan) << callbacks.count << " of " << c.rounds << " callbacks ran";
    lock.unlock();
    if (allRan)
      delete shared;
  }
  expectWords(readWords(waiter, setterOut, kGroup), lcgWords(kGroup, kGroup, kRounds, kPattern),
              "the first queue's launches");
  expectWords(readWords(waiter, waiterOut, items + kSlack),
              c.fails ? std::vector<int>(items + kSlack, kPattern)
                      : lcgWords(items + kSlack, items, kRounds, kPattern),
              "the second queue's launches");

  for (cl_mem buffer : {rounds, waiterOut, setterOut})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(waiter);
  clReleaseCommandQueue(setter);
}

// A thousand rounds of the failing case, fewer of the completing one: the runtime's
// threads meet the test's at a different point in each round (a few hundred rounds
// sometimes pass where the runtime alone hangs).
INSTANTIATE_TEST_SUITE_P(Rounds, CallbackFailsUserEventTest,
                         ::testing::Values(Case{true, false, 1000}, Case{true, true, 1000},
                                           Case{false, false, 100}, Case{false, true, 100}),
                         caseName);

}  // namespace
