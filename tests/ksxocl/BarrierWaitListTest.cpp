// On an out-of-order queue a barrier with a wait list, or clEnqueueWaitForEvents, waits
// for its list alone: a user event failed ahead of it on the queue does not reach it or
// what comes after it. A barrier without wait list waits for all before it and is reached.
#include "ClSession.h"

#include <gtest/gtest.h>

#include <string>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

using namespace ksxocl_test;

namespace {

// The command placed between the marker that will fail and the write that shows whether the
// failure got through.
enum class Barrier { WithWaitList, WaitForEvents, WithoutWaitList };

class BarrierWaitListTest : public ::testing::TestWithParam<Barrier> {};

// Everything is enqueued while the gate is still open, so the failure happens with the whole chain
// in place. The write after the barrier is the probe: it either runs and stores five, or fails and
// leaves zero.
TEST_P(BarrierWaitListTest, FailureReachesTheBarrierOnlyThroughItsList) {
  const Barrier barrier = GetParam();
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  const cl_queue_properties properties[] = {CL_QUEUE_PROPERTIES,
                                            CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0};
  cl_command_queue queue =
      clCreateCommandQueueWithProperties(cl.context, cl.device, properties, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const int zero = 0, five = 5;
  cl_mem word = clCreateBuffer(cl.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                               sizeof(int), const_cast<int *>(&zero), &status);
  cl_event gate = clCreateUserEvent(cl.context, &status), done = nullptr, first = nullptr,
           ordering = nullptr, write = nullptr;
  // Yields an event that has already completed successfully. As the barrier's wait list it holds
  // nothing back, so any failure seen later must have come from the queue's earlier commands.
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &done), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);

  // This is the command ahead of the barrier that fails once the gate is set negative.
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &first), CL_SUCCESS);
  switch (barrier) {
  case Barrier::WithWaitList:
    ASSERT_EQ(clEnqueueBarrierWithWaitList(queue, 1, &done, &ordering), CL_SUCCESS);
    break;
  case Barrier::WaitForEvents:
    // This call hands back no event, so `ordering` stays null and its status check below is
    // skipped.
    ASSERT_EQ(clEnqueueWaitForEvents(queue, 1, &done), CL_SUCCESS);
    break;
  case Barrier::WithoutWaitList:
    ASSERT_EQ(clEnqueueBarrierWithWaitList(queue, 0, nullptr, &ordering), CL_SUCCESS);
    break;
  }
  // The write must not block: behind the barrier without a wait list it cannot end before the gate
  // is set, which happens further down in this same thread. `five` has to stay alive until the
  // wait on `write` returns.
  ASSERT_EQ(clEnqueueWriteBuffer(queue, word, CL_FALSE, 0, sizeof(int), &five, 0, nullptr,
                                 &write),
            CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &first), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  // Only the barrier without a wait list depends on `first`, and so passes its failure on.
  const bool reached = barrier == Barrier::WithoutWaitList;
  EXPECT_EQ(clWaitForEvents(1, &write),
            reached ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS);
  if (ordering) {
    cl_int ended = CL_COMPLETE;
    clGetEventInfo(ordering, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(ended), &ended, nullptr);
    EXPECT_EQ(ended < 0, reached);
  }
  // The read needs no wait list, because the write has already ended, well or badly. A result of
  // -1 would mean that the read itself delivered nothing.
  int read = -1;
  ASSERT_EQ(clEnqueueReadBuffer(queue, word, CL_TRUE, 0, sizeof(int), &read, 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  EXPECT_EQ(read, reached ? zero : five);

  for (cl_event event : {gate, done, first, ordering, write})
    if (event)
      clReleaseEvent(event);
  clReleaseMemObject(word);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Barriers, BarrierWaitListTest,
                         ::testing::Values(Barrier::WithWaitList, Barrier::WaitForEvents,
                                           Barrier::WithoutWaitList),
                         [](const ::testing::TestParamInfo<Barrier> &info) {
                           // These strings become part of the test names, which may hold only
                           // letters, digits and underscores.
                           switch (info.param) {
                           case Barrier::WithWaitList:
                             return std::string("WithWaitList");
                           case Barrier::WaitForEvents:
                             return std::string("WaitForEvents");
                           default:
                             return std::string("WithoutWaitList");
                           }
                         });

}  // namespace
