// What a held command answers: its queued time is when the caller enqueued it (between
// the queued times of markers enqueued just before and just after it, not when it was
// placed); its callbacks for CL_SUBMITTED and CL_RUNNING run as the runtime's command
// reaches those states, before its end; and a user event's CL_SUBMITTED callback runs
// at once, as the event is submitted from its creation. A held launch's program and
// context reference counts are the caller's.
#include "ClSession.h"
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

cl_command_queue profilingQueue(const ClSession &cl) {
  return newQueue(cl.context, cl.device, CL_QUEUE_PROFILING_ENABLE);
}

cl_ulong queuedAt(cl_event event) {
  cl_ulong time = 0;
  EXPECT_EQ(clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_QUEUED, sizeof(time), &time,
                                    nullptr),
            CL_SUCCESS);
  return time;
}

TEST(HeldQueriesTest, QueuedTimeIsTheEnqueue) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_command_queue queue = profilingQueue(cl), other = profilingQueue(cl);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl.context, &status), before = nullptr, held = nullptr,
           after = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(other, 0, nullptr, &before), CL_SUCCESS);
  ASSERT_EQ(clFinish(other), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &held), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(other, 0, nullptr, &after), CL_SUCCESS);
  ASSERT_EQ(clFinish(other), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &held), CL_SUCCESS);
  cl_ulong heldQueued = queuedAt(held);
  EXPECT_LE(queuedAt(before), heldQueued);
  EXPECT_LE(heldQueued, queuedAt(after));
  for (cl_event event : {gate, before, held, after})
    clReleaseEvent(event);
  clReleaseCommandQueue(queue);
  clReleaseCommandQueue(other);
}

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<cl_int> statuses;  // in the order the callbacks ran
};

void CL_CALLBACK record(cl_event, cl_int status, void *data) {
  auto &calls = *static_cast<Calls *>(data);
  std::lock_guard<std::mutex> lock(calls.mutex);
  calls.statuses.push_back(status);
  calls.changed.notify_all();
}

TEST(HeldQueriesTest, EarlierStateCallbacksRunBeforeTheEnd) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl.context, &status), held = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(cl.queue, 1, &gate, &held), CL_SUCCESS);
  auto *calls = new Calls;  // callbacks may outlive the test's frame in a faulty build
  // Registered last state first: the end must still come last.
  for (cl_int type : {CL_COMPLETE, CL_RUNNING, CL_SUBMITTED})
    ASSERT_EQ(clSetEventCallback(held, type, record, calls), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &held), CL_SUCCESS);
  {
    std::unique_lock<std::mutex> lock(calls->mutex);
    calls->changed.wait(lock, [&] { return calls->statuses.size() == 3; });
    // The runtime may report its two earlier states together, in either order.
    std::vector<cl_int> early(calls->statuses.begin(), calls->statuses.begin() + 2);
    std::sort(early.begin(), early.end());
    EXPECT_EQ(early, (std::vector<cl_int>{CL_RUNNING, CL_SUBMITTED}));
    EXPECT_EQ(calls->statuses.back(), CL_COMPLETE);
  }
  delete calls;
  clReleaseEvent(held);
  clReleaseEvent(gate);
}

TEST(HeldQueriesTest, UserEventSubmittedCallbackRunsAtOnce) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl.context, &status);
  Calls calls;
  ASSERT_EQ(clSetEventCallback(gate, CL_SUBMITTED, record, &calls), CL_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(calls.mutex);
    EXPECT_EQ(calls.statuses, std::vector<cl_int>{CL_SUBMITTED});
  }
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  std::lock_guard<std::mutex> lock(calls.mutex);
  EXPECT_EQ(calls.statuses.size(), 1u) << "called once";
  clReleaseEvent(gate);
}

cl_uint references(cl_program program) {
  cl_uint count = 0;
  EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof(count), &count,
                             nullptr),
            CL_SUCCESS);
  return count;
}

cl_uint references(cl_context context) {
  cl_uint count = 0;
  EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count,
                             nullptr),
            CL_SUCCESS);
  return count;
}

// The program and context counts a held launch leaves as they were: the caller's.
TEST(HeldQueriesTest, ReferenceCountsAreTheCallers) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  Built built = cl.buildSource("__kernel void put(__global int *p) { p[0] = 7; }\n", "");
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(built.program, "put", &status);
  cl_mem out = cl.buffer(std::vector<int>(1, 0));
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(out), &out), CL_SUCCESS);
  const cl_uint program = references(built.program), context = references(cl.context);
  cl_event gate = clCreateUserEvent(cl.context, &status), launched = nullptr;
  const cl_uint contextWithGate = references(cl.context);
  const size_t one = 1;
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &one, &one, 1, &gate,
                                   &launched),
            CL_SUCCESS);
  EXPECT_EQ(references(built.program), program) << "while held";
  EXPECT_EQ(references(cl.context), contextWithGate) << "while held";
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &launched), CL_SUCCESS);
  ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);
  // PoCL lets go of a finished command, and with it the kernel the launch was placed
  // with, on a thread of its own a moment after the waits return; the bound only keeps
  // a reference never given back from hanging the test.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (references(built.program) != program && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(references(built.program), program) << "once run";
  EXPECT_EQ(references(cl.context), contextWithGate) << "once run";
  clReleaseEvent(launched);
  clReleaseEvent(gate);
  EXPECT_EQ(references(cl.context), context) << "once released";
  clReleaseKernel(kernel);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

}  // namespace
