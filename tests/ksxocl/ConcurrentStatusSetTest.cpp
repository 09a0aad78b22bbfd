// Two threads set one user event at the same instant, round after round, while a marker
// and a launch wait for it: exactly one call succeeds, the other is refused with
// CL_INVALID_OPERATION, and the event, the marker and the launch end as the call that
// succeeded said (the launch's buffer holds its values, or its pattern when it failed).
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

// The first setter thread uses statuses[0] and the second statuses[1]; their results are stored at
// the same indices.
struct Row {
  const char *name;
  cl_int statuses[2];
};

// The buffer has 7 words more than the launch has items, and the comparison covers them too.
constexpr size_t kItems = 1000, kWords = kItems + 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;
constexpr int kRaces = 300;

class ConcurrentStatusSetTest : public WithLcgKernels<::testing::TestWithParam<Row>> {};

TEST_P(ConcurrentStatusSetTest, ExactlyOneCallSucceedsAndEverythingEndsAsItSaid) {
  const Row &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem out = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  const std::vector<int> pattern(kWords, kPattern),
      ran = lcgWords(kWords, kItems, kRounds, kPattern);

  // The setters spin until the round is published, so that both calls start together.
  std::atomic<int> published{-1}, done{0};
  std::atomic<bool> stop{false};
  // The gate and the results are plain variables ordered by the atomics: the gate is written
  // before `published` is stored, and the results before `done` rises, so each side reads them
  // only after they are set.
  cl_event gate = nullptr;
  cl_int results[2] = {};
  auto setter = [&](int which) {
    for (int round = 0;; ++round) {
      while (published.load() < round) {
        // The flag is looked at only while waiting for a round, so a setter finishes a published
        // round before it leaves.
        if (stop)
          return;
        std::this_thread::yield();
      }
      results[which] = clSetUserEventStatus(gate, row.statuses[which]);
      ++done;
    }
  };
  std::thread first(setter, 0), second(setter, 1);
  // A failed ASSERT returns from the test early, and destroying a thread that was not joined
  // terminates the program. Declared after the threads, this object is destroyed before them and
  // joins them on every way out.
  struct Joiner {
    std::atomic<bool> &stop;
    std::thread &first, &second;
    ~Joiner() {
      stop = true;
      first.join();
      second.join();
    }
  } joiner{stop, first, second};

  int bad = 0;
  std::string firstBad;
  // Mismatches are counted, but only the first one's text is kept for the single check after the
  // loop.
  auto note = [&](int round, const std::string &what) {
    if (bad++ == 0)
      firstBad = "round " + std::to_string(round) + ": " + what;
  };
  for (int round = 0; round < kRaces; ++round) {
    // Restores the pattern, so that values left by an earlier round cannot pass for this one's.
    ASSERT_EQ(clEnqueueWriteBuffer(queue, out, CL_TRUE, 0, kWords * sizeof(int), pattern.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    gate = clCreateUserEvent(context, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_event marker = nullptr, launched = nullptr;
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &marker), CL_SUCCESS);
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, out, rounds, {gate}, &launched),
              CL_SUCCESS);
    // The reset must come before the round is published; otherwise it could wipe out a setter's
    // increment and the loop below would never see 2.
    done = 0;
    published = round;
    while (done.load() < 2)
      std::this_thread::yield();
    // The waits are bounded because clWaitForEvents would hang on an event that never ends. The
    // break also skips the clFinish below, which could hang in the same way.
    if (!endsWithin(marker, std::chrono::seconds(10)) ||
        !endsWithin(launched, std::chrono::seconds(10))) {
      note(round, "the marker or the launch never ended, after the calls returned " +
                      std::to_string(results[0]) + " and " + std::to_string(results[1]));
      break;
    }

    // One success and one CL_INVALID_OPERATION give 1 and 1. Two successes give 2 and 0, and a
    // refusal with another error gives 1 and 0; both are noted.
    const int succeeded = (results[0] == CL_SUCCESS) + (results[1] == CL_SUCCESS);
    const int refused = (results[0] == CL_INVALID_OPERATION) + (results[1] == CL_INVALID_OPERATION);
    if (succeeded != 1 || refused != 1) {
      note(round, "the calls returned " + std::to_string(results[0]) + " and " +
                      std::to_string(results[1]));
    } else {
      // Exactly one call succeeded at this point, so if it was not the first it was the second.
      const cl_int won = row.statuses[results[0] == CL_SUCCESS ? 0 : 1];
      const cl_int expectedWait =
          won == CL_COMPLETE ? CL_SUCCESS : CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
      const cl_int markerWait = clWaitForEvents(1, &marker);
      const cl_int launchWait = clWaitForEvents(1, &launched);
      const cl_int launchStatus = executionStatus(launched);
      if (executionStatus(gate) != won)
        note(round, "the user event reads " + std::to_string(executionStatus(gate)) +
                        ", the call that succeeded set " + std::to_string(won));
      if (markerWait != expectedWait || launchWait != expectedWait)
        note(round, "the waits returned " + std::to_string(markerWait) + " and " +
                        std::to_string(launchWait) + " after " + std::to_string(won) + " won");
      // Errors are negative, CL_COMPLETE is 0 and unfinished states are positive. After a win of
      // -3, a launch that reads 0 or 1 is noted, while any negative status is accepted.
      if ((won == CL_COMPLETE) != (launchStatus == CL_COMPLETE) || launchStatus > CL_COMPLETE)
        note(round, "the launch ended with " + std::to_string(launchStatus) + " after " +
                        std::to_string(won) + " won");
      std::vector<int> words = readWords(queue, out, kWords);
      if (words != (won == CL_COMPLETE ? ran : pattern))
        note(round, "the launch's buffer does not hold what " + std::to_string(won) + " says");
    }
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    clReleaseEvent(launched);
    clReleaseEvent(marker);
    clReleaseEvent(gate);
  }
  EXPECT_EQ(bad, 0) << "of " << kRaces << " rounds; the first: " << firstBad;

  clReleaseMemObject(rounds);
  clReleaseMemObject(out);
  clReleaseCommandQueue(queue);
}

// In the second row either winner fails the launch, so the buffer looks the same both ways and
// only the user event's own status, -3 or -4, tells which call won.
INSTANTIATE_TEST_SUITE_P(Statuses, ConcurrentStatusSetTest,
                         ::testing::Values(Row{"CompleteAgainstFailure", {CL_COMPLETE, -3}},
                                           Row{"FailureAgainstFailure", {-3, -4}}),
                         [](const ::testing::TestParamInfo<Row> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
