// A command T waits for a user event U and for a gated launch A that is held on the
// device: A runs ahead of T on T's in-order queue, or on another queue and sits in T's
// wait list beside U. U is set to -1 while A is held. Whatever kind of command T is, and
// whether its caller let go of its event at once, held it until T ended or never asked
// for it, T ends with a negative status (a blocking read returns
// CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST) and changes nothing, A ends with its
// values, clFinish returns once A has ended, and the queue goes on working: a launch in
// pieces after it all runs with the right values (after a split launch whose event the
// caller held through the failure and released, among others). When the caller let go
// of T's event, later commands on the queue take T's buffers over, as a program reuses
// its buffers, and a marker follows them. Those enqueued before U failed are behind T
// and fail with it, after A when A is ahead on the queue; behind a blocking read they
// come only after the failure and run.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class Kind { OnePieceLaunch, SplitLaunch, Marker, CopyBuffer, NonBlockingWrite, BlockingRead };
enum class Relation { BehindBusyLaunch, BusyLaunchInWaitList };
enum class Release { ReleasedAtOnce, HeldUntilEnded, NoEvent };

struct Row {
  Kind kind;
  Relation relation;
  Release release;
};

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
  const char *kinds[] = {"OnePieceLaunch", "SplitLaunch",      "Marker",
                         "CopyBuffer",     "NonBlockingWrite", "BlockingRead"};
  const char *relations[] = {"BehindBusyLaunch", "BusyLaunchInWaitList"};
  const char *releases[] = {"ReleasedAtOnce", "HeldUntilEnded", "NoEvent"};
  const Row &row = info.param;
  return std::string(kinds[static_cast<int>(row.kind)]) + "_" +
         relations[static_cast<int>(row.relation)] + "_" +
         releases[static_cast<int>(row.release)];
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Kind kind : {Kind::OnePieceLaunch, Kind::SplitLaunch, Kind::Marker, Kind::CopyBuffer,
                    Kind::NonBlockingWrite, Kind::BlockingRead})
    for (Relation relation : {Relation::BehindBusyLaunch, Relation::BusyLaunchInWaitList})
      for (Release release :
           {Release::ReleasedAtOnce, Release::HeldUntilEnded, Release::NoEvent})
        rows.push_back({kind, relation, release});
  return rows;
}

// T covers kItems words (a split launch kSplitItems); the words past them are guards.
constexpr size_t kItems = 1024, kSplitItems = 1000, kWords = kItems + 7;
constexpr int kTargetPattern = 0x5eed1e55;  // T's destination
constexpr int kSourcePattern = 0x33333333;  // a copy's source
constexpr int kHostPattern = 0x0badcafe;    // a write's source, a read's destination
constexpr uint32_t kRounds = 3;

// A command enqueued after T that writes one of T's buffers, and that buffer's pattern.
struct Follower {
  cl_mem buffer;
  int pattern;
  cl_event event;
};

// The wait for `event` returned `waited`: it ended as `runs` says, and its status says the
// same.
void expectEnded(cl_event event, cl_int waited, bool runs, const char *what) {
  cl_int status = executionStatus(event);
  if (runs) {
    EXPECT_EQ(waited, CL_SUCCESS) << what;
    EXPECT_EQ(status, CL_COMPLETE) << what;
  } else {
    EXPECT_EQ(waited, CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST) << what;
    EXPECT_LT(status, CL_COMPLETE) << what;
  }
}

class FailedUserEventTest : public WithLcgKernels<::testing::TestWithParam<Row>> {};

TEST_P(FailedUserEventTest, CommandEndsFailedAndChangesNothing) {
  const Row &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_command_queue busyQueue = row.relation == Relation::BehindBusyLaunch
                                   ? queue
                                   : newInOrderQueue(context, cl->device);
  GatedLaunch busy(context, cl->device);
  ASSERT_TRUE(busy.ok()) << busy.error();
  cl_mem target = filledBuffer(context, kWords, kTargetPattern);
  cl_mem source = filledBuffer(context, kWords, kSourcePattern);
  // Every launch reads its round count from this one buffer, as a program's launches
  // share their parameters: later commands take over every buffer T uses.
  cl_mem rounds = filledBuffer(context, 1, kRounds);
  std::vector<int> host(kWords, kHostPattern);

  ASSERT_EQ(busy.enqueue(busyQueue), CL_SUCCESS);
  ASSERT_EQ(clFlush(busyQueue), CL_SUCCESS);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  std::vector<cl_event> waitList = {gate};
  if (row.relation == Relation::BusyLaunchInWaitList)
    waitList.push_back(busy.event);
  const cl_uint waitCount = static_cast<cl_uint>(waitList.size());
  cl_event command = nullptr;
  cl_event *commandEvent = row.release == Release::NoEvent ? nullptr : &command;
  const size_t bytes = kItems * sizeof(int);

  // The work ahead is held by construction until the failure has been set; the gate
  // opens right after it.
  ::testing::AssertionResult heldAtFailure = ::testing::AssertionSuccess();
  auto failGate = [&] {
    EXPECT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
    heldAtFailure = busy.stillHeld();
  };
  switch (row.kind) {
  case Kind::OnePieceLaunch:
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, target, rounds, waitList,
                        commandEvent),
              CL_SUCCESS);
    break;
  case Kind::SplitLaunch:
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kSplitItems, target, rounds,
                        waitList, commandEvent),
              CL_SUCCESS);
    break;
  case Kind::Marker:
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, waitCount, waitList.data(), commandEvent),
              CL_SUCCESS);
    break;
  case Kind::CopyBuffer:
    ASSERT_EQ(clEnqueueCopyBuffer(queue, source, target, 0, 0, bytes, waitCount,
                                  waitList.data(), commandEvent),
              CL_SUCCESS);
    break;
  case Kind::NonBlockingWrite:
    ASSERT_EQ(clEnqueueWriteBuffer(queue, target, CL_FALSE, 0, bytes, host.data(), waitCount,
                                   waitList.data(), commandEvent),
              CL_SUCCESS);
    break;
  case Kind::BlockingRead: {
    // The read returns only once it has ended, so another thread fails the user event
    // and then opens the gate; the pause lets the read start waiting first (it ends
    // failed either way).
    std::thread failer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      failGate();
      busy.open();
    });
    EXPECT_EQ(clEnqueueReadBuffer(queue, target, CL_TRUE, 0, bytes, host.data(), waitCount,
                                  waitList.data(), commandEvent),
              CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    failer.join();
    break;
  }
  }
  if (row.release == Release::ReleasedAtOnce) {
    ASSERT_EQ(clReleaseEvent(command), CL_SUCCESS);
    command = nullptr;
  }
  std::vector<Follower> followers;
  if (row.release != Release::HeldUntilEnded)
    for (Follower follower : {Follower{target, kTargetPattern, nullptr},
                              Follower{source, kSourcePattern, nullptr}}) {
      ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, follower.buffer, rounds,
                          {}, &follower.event),
                CL_SUCCESS);
      followers.push_back(follower);
    }
  cl_event marker = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &marker), CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  if (row.kind != Kind::BlockingRead)
    failGate();
  ASSERT_TRUE(heldAtFailure);
  if (row.kind != Kind::BlockingRead) {
    EXPECT_TRUE(busy.keepsBack(marker)) << "the marker ended while the launch ahead was held";
  }
  busy.open();

  // The marker comes after everything on the queue. Enqueued before the failure it ends
  // failed with T, and only after the busy launch ahead of it; after a blocking read it
  // was enqueued after the failure, and runs.
  const bool laterRun = row.kind == Kind::BlockingRead;
  expectEnded(marker, clWaitForEvents(1, &marker), laterRun, "marker after T");
  if (row.relation == Relation::BehindBusyLaunch) {
    EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE) << "the marker overtook the busy launch";
  }
  if (command) {
    EXPECT_EQ(clWaitForEvents(1, &command), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(executionStatus(command), CL_COMPLETE);
    ASSERT_EQ(clReleaseEvent(command), CL_SUCCESS);
  }
  ASSERT_EQ(clReleaseEvent(marker), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(clFinish(busyQueue), CL_SUCCESS);
  EXPECT_EQ(executionStatus(busy.event), CL_COMPLETE);
  busy.expectValues(queue);

  // Nothing of T shows: its buffers hold their patterns, or what a later command that
  // ran wrote over them.
  std::vector<int> targetWords(kWords, kTargetPattern), sourceWords(kWords, kSourcePattern);
  for (const Follower &follower : followers) {
    expectEnded(follower.event, clWaitForEvents(1, &follower.event), laterRun,
                "later command");
    if (laterRun)
      (follower.buffer == target ? targetWords : sourceWords) =
          lcgWords(kWords, kItems, kRounds, follower.pattern);
    ASSERT_EQ(clReleaseEvent(follower.event), CL_SUCCESS);
  }
  expectWords(readWords(queue, target, kWords), targetWords, "T's destination");
  expectWords(readWords(queue, source, kWords), sourceWords, "a copy's source");
  expectWords(host, std::vector<int>(kWords, kHostPattern), "host memory");

  // The queue goes on: a launch in pieces after it all runs with the right values.
  cl_mem after = filledBuffer(context, kWords, kTargetPattern);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kSplitItems, after, rounds, {},
                      nullptr),
            CL_SUCCESS);
  expectWords(readWords(queue, after, kWords),
              lcgWords(kWords, kSplitItems, kRounds, kTargetPattern),
              "a launch after the failure");

  for (cl_mem buffer : {after, target, source, rounds})
    clReleaseMemObject(buffer);
  if (busyQueue != queue)
    clReleaseCommandQueue(busyQueue);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(FailedUserEvent, FailedUserEventTest, ::testing::ValuesIn(allRows()),
                         rowName);

}  // namespace
