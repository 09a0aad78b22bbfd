// CL_COMPLETE callbacks of an event that ends with a negative status run exactly once,
// with that status, whether they were registered before the failure or after it: on a
// user event set to -3 (with and without a command waiting for it), and on commands that
// fail with it (waiting for it, held behind a command that waits for it, in one piece or
// in two, or enqueued after it failed with it in the wait list). The runtime alone never
// calls those of a failed command. Such a callback may set another user event, which a
// launch on another queue waits for.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class Target {
  UserEvent,
  UserEventAwaited,
  WaitingLaunch,
  WaitingSplitLaunch,
  BehindHeldCommand,
  EnqueuedAfterFailure,
};

struct Row {
  Target target;
  bool registeredBefore;  // else once the event has ended
};

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
  const char *targets[] = {"UserEvent",          "UserEventAwaited",  "WaitingLaunch",
                           "WaitingSplitLaunch", "BehindHeldCommand", "EnqueuedAfterFailure"};
  return std::string(targets[static_cast<int>(info.param.target)]) +
         (info.param.registeredBefore ? "_RegisteredBeforeFailure" : "_RegisteredAfterEnd");
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Target target : {Target::UserEvent, Target::UserEventAwaited, Target::WaitingLaunch,
                        Target::WaitingSplitLaunch, Target::BehindHeldCommand})
    for (bool before : {true, false})
      rows.push_back({target, before});
  rows.push_back({Target::EnqueuedAfterFailure, false});
  return rows;
}

constexpr size_t kWords = 1031;
constexpr int kPattern = 0x5eed1e55;
constexpr cl_int kFailure = -3;

class NegativeStatusCallbackTest : public WithLcgKernels<::testing::TestWithParam<Row>> {};

TEST_P(NegativeStatusCallbackTest, RunsOnceWithTheNegativeStatus) {
  const Row &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem out = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  cl_event target = nullptr, other = nullptr;
  switch (row.target) {
  case Target::UserEvent:
    target = gate;
    break;
  case Target::UserEventAwaited:
    target = gate;
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &other), CL_SUCCESS);
    break;
  case Target::WaitingLaunch:
  case Target::WaitingSplitLaunch:
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups,
                        row.target == Target::WaitingSplitLaunch ? 1000 : 1024, out, rounds, {gate},
                        &target),
              CL_SUCCESS);
    break;
  case Target::BehindHeldCommand:
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &other), CL_SUCCESS);
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, 1000, out, rounds, {}, &target), CL_SUCCESS);
    break;
  case Target::EnqueuedAfterFailure:
    break;
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);

  std::vector<CallbackCalls *> calls = {new CallbackCalls, new CallbackCalls};
  if (row.registeredBefore) {
    for (CallbackCalls *call : calls)
      ASSERT_EQ(call->registerOn(target, CL_COMPLETE), CL_SUCCESS);
  }
  ASSERT_EQ(clSetUserEventStatus(gate, kFailure), CL_SUCCESS);
  if (row.target == Target::EnqueuedAfterFailure) {
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, 1000, out, rounds, {gate}, &target),
              CL_SUCCESS);
  }
  EXPECT_EQ(clWaitForEvents(1, &target), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  const cl_int ended = executionStatus(target);
  EXPECT_LT(ended, CL_COMPLETE);
  if (target == gate) {
    EXPECT_EQ(ended, kFailure);
  }
  if (!row.registeredBefore) {
    for (CallbackCalls *call : calls)
      ASSERT_EQ(call->registerOn(target, CL_COMPLETE), CL_SUCCESS);
  }

  expectCalledOnce(calls, "CL_COMPLETE callbacks");
  for (CallbackCalls *call : calls) {
    EXPECT_EQ(call->event(), target);
    EXPECT_EQ(call->status(), ended);
  }
  if (other) {
    EXPECT_EQ(clWaitForEvents(1, &other), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  }
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  expectWords(readWords(queue, out, kWords), std::vector<int>(kWords, kPattern),
              "the buffer of the failed launch");

  for (CallbackCalls *call : calls)
    delete call;
  if (target != gate)
    clReleaseEvent(target);
  if (other)
    clReleaseEvent(other);
  clReleaseEvent(gate);
  clReleaseMemObject(rounds);
  clReleaseMemObject(out);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Events, NegativeStatusCallbackTest, ::testing::ValuesIn(allRows()),
                         rowName);

// U1 gates launch A; A's CL_COMPLETE callback sets U2 (to CL_COMPLETE or -1, the status
// it was called with telling nothing); launch B on another queue waits for U2. Setting U1
// runs or fails A, and so B runs or fails as the callback said, whichever thread the
// callback runs on.
struct ChainRow {
  bool firstFails;   // U1 is set to -1, else to CL_COMPLETE
  bool secondFails;  // the callback sets U2 to -1, else to CL_COMPLETE
};

class CallbackChainTest : public WithLcgKernels<::testing::TestWithParam<ChainRow>> {};

struct Chain {
  cl_event second;
  cl_int status;
  CallbackCalls calls;
};

void CL_CALLBACK setSecond(cl_event event, cl_int status, void *data) {
  auto *chain = static_cast<Chain *>(data);
  clSetUserEventStatus(chain->second, chain->status);
  chain->calls.add(event, status);
}

TEST_P(CallbackChainTest, ACallbackSetsTheUserEventOfALaunchOnAnotherQueue) {
  const ChainRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue first = newInOrderQueue(context, cl->device);
  cl_command_queue second = newInOrderQueue(context, cl->device);
  cl_mem aOut = filledBuffer(context, kWords, kPattern),
         bOut = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event u1 = clCreateUserEvent(context, &status);
  cl_event u2 = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  auto *chain = new Chain{u2, row.secondFails ? -1 : CL_COMPLETE, {}};
  cl_event a = nullptr, b = nullptr;
  ASSERT_EQ(launchLcg(first, kernels->keepsGroups, 1000, aOut, rounds, {u1}, &a), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(a, CL_COMPLETE, setSecond, chain), CL_SUCCESS);
  ASSERT_EQ(launchLcg(second, kernels->keepsGroups, 1000, bOut, rounds, {u2}, &b), CL_SUCCESS);
  ASSERT_EQ(clFlush(first), CL_SUCCESS);
  ASSERT_EQ(clFlush(second), CL_SUCCESS);

  ASSERT_EQ(clSetUserEventStatus(u1, row.firstFails ? -1 : CL_COMPLETE), CL_SUCCESS);
  ASSERT_TRUE(endsWithin(b, std::chrono::seconds(10))) << "B never ended";
  const cl_int failed = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  EXPECT_EQ(clWaitForEvents(1, &a), row.firstFails ? failed : CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &b), row.secondFails ? failed : CL_SUCCESS);
  const bool called = chain->calls.waitFor(1, std::chrono::seconds(10)) >= 1;
  EXPECT_TRUE(called);
  EXPECT_EQ(chain->calls.status(), executionStatus(a));
  EXPECT_EQ(clFinish(first), CL_SUCCESS);
  EXPECT_EQ(clFinish(second), CL_SUCCESS);
  const std::vector<int> ran = lcgWords(kWords, 1000, 3, kPattern), kept(kWords, kPattern);
  expectWords(readWords(first, aOut, kWords), row.firstFails ? kept : ran, "A's buffer");
  expectWords(readWords(second, bOut, kWords), row.secondFails ? kept : ran, "B's buffer");

  if (called)
    delete chain;
  for (cl_event e : {a, b, u1, u2})
    clReleaseEvent(e);
  for (cl_mem buffer : {aOut, bOut, rounds})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(second);
  clReleaseCommandQueue(first);
}

INSTANTIATE_TEST_SUITE_P(Chains, CallbackChainTest,
                         ::testing::Values(ChainRow{false, false}, ChainRow{false, true},
                                           ChainRow{true, false}, ChainRow{true, true}),
                         [](const ::testing::TestParamInfo<ChainRow> &info) {
                           return std::string(info.param.firstFails ? "FirstFails"
                                                                    : "FirstCompletes") +
                                  (info.param.secondFails ? "_CallbackFails"
                                                          : "_CallbackCompletes");
                         });

}  // namespace
