// CL_EVENT_REFERENCE_COUNT as the caller sees it: one after the enqueue, and each retain
// adds one, each release takes one away, while the command is held back by a user event
// and after it ended (the stand-in and the runtime hold references of their own, which
// the count must not show). A user event's count is its caller's too.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

// Commands held back by a user event, so none ends while its event's count is read.
enum class Command { OnePieceLaunch, SplitLaunch, Marker, CopyBuffer };

std::string commandName(const ::testing::TestParamInfo<Command> &info) {
  const char *names[] = {"OnePieceLaunch", "SplitLaunch", "Marker", "CopyBuffer"};
  return names[static_cast<int>(info.param)];
}

constexpr size_t kItems = 1024, kSplitItems = 1000;

class CallerReferenceCountTest : public WithLcgKernels<::testing::TestWithParam<Command>> {};

TEST(UserEventReferenceCountTest, CountsTheCallersReferencesOnly) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl.context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(referenceCount(gate), 1u);
  ASSERT_EQ(clRetainEvent(gate), CL_SUCCESS);
  EXPECT_EQ(referenceCount(gate), 2u);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  EXPECT_EQ(referenceCount(gate), 1u);
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(referenceCount(gate), 1u);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
}

TEST_P(CallerReferenceCountTest, EachRetainAndReleaseMovesTheCountByOne) {
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem out = filledBuffer(context, kItems, 0);
  cl_mem source = filledBuffer(context, kItems, 1);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event event = nullptr;
  switch (GetParam()) {
  case Command::OnePieceLaunch:
  case Command::SplitLaunch: {
    size_t items = GetParam() == Command::SplitLaunch ? kSplitItems : kItems;
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, items, out, rounds, {gate}, &event),
              CL_SUCCESS);
    break;
  }
  case Command::Marker:
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &event), CL_SUCCESS);
    break;
  case Command::CopyBuffer:
    ASSERT_EQ(clEnqueueCopyBuffer(queue, source, out, 0, 0, kItems * sizeof(int), 1, &gate,
                                  &event),
              CL_SUCCESS);
    break;
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  const cl_uint created = referenceCount(event);
  EXPECT_EQ(created, 1u);
  ASSERT_EQ(clRetainEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), created + 1);
  ASSERT_EQ(clRetainEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), created + 2);
  ASSERT_EQ(clReleaseEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), created + 1);
  ASSERT_EQ(clReleaseEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), created);
  EXPECT_GT(executionStatus(event), CL_COMPLETE) << "the command ended while counted";

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), 1u);
  ASSERT_EQ(clReleaseEvent(event), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  for (cl_mem buffer : {rounds, source, out})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(HeldBackCommands, CallerReferenceCountTest,
                         ::testing::Values(Command::OnePieceLaunch, Command::SplitLaunch,
                                           Command::Marker, Command::CopyBuffer),
                         commandName);

}  // namespace
