// The event of a launch the stand-in runs in pieces answers for the whole launch: as a
// kernel launch, with the time of all its pieces, and like any other event otherwise.
#include "ClSession.h"
#include "PackageModule.h"
#include "ksxocl_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace ksxocl_test;

namespace {

// 1000 work-items in groups of 32 run as two pieces (992 and 8 items).
constexpr size_t kItems = 1000, kGroup = 32;

class SplitLaunchEventTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(cl.ok());
    PackageModule m(" ", {intType, intType});
    m.storeLcgRoundsAtItsIndex();
    built = cl.buildBinary(m.finish(), kPackageOptions);
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    kernel = clCreateKernel(built.program, " ", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    out = cl.buffer(std::vector<int>(kItems, -1));
    rounds = cl.buffer(std::vector<int>{static_cast<int>(kRounds)});
    ASSERT_EQ(setBufferArgs(kernel, {out, rounds}), CL_SUCCESS);
  }

  void TearDown() override {
    clReleaseMemObject(rounds);
    clReleaseMemObject(out);
    clReleaseKernel(kernel);
    clReleaseProgram(built.program);
  }

  cl_int launch(cl_command_queue queue, cl_uint waitCount, const cl_event *waitList,
                cl_event *event) {
    size_t global = kItems, local = kGroup;
    return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, waitCount,
                                  waitList, event);
  }

  void expectResults(cl_mem buffer) {
    std::vector<int> result = cl.read<int>(buffer, kItems);
    LcgRounds expected(kRounds);
    for (size_t i = 0; i < kItems; ++i)
      ASSERT_EQ(static_cast<uint32_t>(result[i]), expected(i)) << i;
  }

  static cl_command_type commandType(cl_event event) {
    cl_command_type type = 0;
    EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr),
              CL_SUCCESS);
    return type;
  }

  static cl_ulong time(cl_event event, cl_profiling_info name) {
    cl_ulong value = 0;
    EXPECT_EQ(clGetEventProfilingInfo(event, name, sizeof(value), &value, nullptr),
              CL_SUCCESS);
    return value;
  }

  // Enough work per item that the launch takes far longer than starting a command.
  static constexpr uint32_t kRounds = 1000000;
  ClSession cl;
  Built built;
  cl_kernel kernel = nullptr;
  cl_mem out = nullptr, rounds = nullptr;
};

TEST_F(SplitLaunchEventTest, ProfiledAsOneKernelLaunchOverAllPieces) {
  cl_int status = CL_SUCCESS;
  cl_command_queue queue = clCreateCommandQueue(cl.context, cl.device,
                                                CL_QUEUE_PROFILING_ENABLE, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // The runtime compiles a kernel for each work-group size at its first launch; that
  // is no part of the launch measured here.
  ASSERT_EQ(launch(queue, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  cl_event before = nullptr, launched = nullptr, after = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &before), CL_SUCCESS);
  ASSERT_EQ(launch(queue, 0, nullptr, &launched), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &after), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &after), CL_SUCCESS);

  EXPECT_EQ(commandType(launched), static_cast<cl_command_type>(CL_COMMAND_NDRANGE_KERNEL));
  cl_ulong queued = time(launched, CL_PROFILING_COMMAND_QUEUED);
  cl_ulong submitted = time(launched, CL_PROFILING_COMMAND_SUBMIT);
  cl_ulong start = time(launched, CL_PROFILING_COMMAND_START);
  cl_ulong end = time(launched, CL_PROFILING_COMMAND_END);
  cl_ulong complete = time(launched, CL_PROFILING_COMMAND_COMPLETE);
  EXPECT_LE(queued, submitted);
  EXPECT_LE(submitted, start);
  EXPECT_LT(start, end);
  EXPECT_LE(end, complete);
  // On the in-order queue the launch lies between the commands around it, and its
  // time holds its work: longer than the gap between the command before it ending
  // and the launch starting (which held all the work when only the completion of the
  // pieces was timed).
  cl_ulong previousEnd = time(before, CL_PROFILING_COMMAND_END);
  EXPECT_LE(previousEnd, start);
  EXPECT_LE(end, time(after, CL_PROFILING_COMMAND_START));
  EXPECT_GT(end - start, start - previousEnd);

  // The runtime's rules for the query hold as for any event.
  size_t size = 0;
  EXPECT_EQ(clGetEventProfilingInfo(launched, CL_PROFILING_COMMAND_START, 0, nullptr, &size),
            CL_SUCCESS);
  EXPECT_EQ(size, sizeof(cl_ulong));
  cl_uint tooSmall = 0;
  EXPECT_EQ(clGetEventProfilingInfo(launched, CL_PROFILING_COMMAND_START, sizeof(tooSmall),
                                    &tooSmall, nullptr),
            CL_INVALID_VALUE);
  cl_ulong unchanged = 0;
  EXPECT_EQ(clGetEventProfilingInfo(launched, 0, sizeof(unchanged), &unchanged, nullptr),
            CL_INVALID_VALUE);

  expectResults(out);
  for (cl_event event : {before, launched, after})
    clReleaseEvent(event);
  clReleaseCommandQueue(queue);
}

// Waits, callbacks and wait lists see the launch's event as the completion of all its
// pieces; its answers last as long as the caller holds a reference.
TEST_F(SplitLaunchEventTest, WorksAsAnyEventWhileReferenced) {
  struct Callback {
    std::mutex mutex;
    std::condition_variable called;
    cl_event event = nullptr;
    cl_int status = 1;
  } callback;
  auto notify = [](cl_event event, cl_int status, void *data) {
    auto *c = static_cast<Callback *>(data);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->event = event;
    c->status = status;
    c->called.notify_all();
  };

  ksxocl_reset_object_counts();
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl.context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_command_queue other = clCreateCommandQueueWithProperties(cl.context, cl.device, nullptr,
                                                              &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem copy = cl.buffer(std::vector<int>(kItems, -1));

  cl_event launched = nullptr, copied = nullptr;
  ASSERT_EQ(launch(cl.queue, 1, &gate, &launched), CL_SUCCESS);
  ASSERT_EQ(clSetEventCallback(launched, CL_COMPLETE, notify, &callback), CL_SUCCESS);
  // Another queue copies the results once the launch is complete.
  ASSERT_EQ(clEnqueueCopyBuffer(other, out, copy, 0, 0, kItems * sizeof(int), 1, &launched,
                                &copied),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(cl.queue), CL_SUCCESS);
  ASSERT_EQ(clFlush(other), CL_SUCCESS);

  cl_int state = CL_COMPLETE;
  ASSERT_EQ(clGetEventInfo(launched, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state), &state,
                           nullptr),
            CL_SUCCESS);
  EXPECT_GT(state, CL_COMPLETE);
  // A retained and released reference leaves the caller's.
  ASSERT_EQ(clRetainEvent(launched), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(launched), CL_SUCCESS);
  EXPECT_EQ(commandType(launched), static_cast<cl_command_type>(CL_COMMAND_NDRANGE_KERNEL));
  // Not a profiling queue: no times, as for any launch there.
  cl_ulong start = 0;
  EXPECT_EQ(clGetEventProfilingInfo(launched, CL_PROFILING_COMMAND_START, sizeof(start),
                                    &start, nullptr),
            CL_PROFILING_INFO_NOT_AVAILABLE);

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &copied), CL_SUCCESS);
  expectResults(copy);
  ASSERT_EQ(clWaitForEvents(1, &launched), CL_SUCCESS);
  {
    // The runtime may call back on its own thread after the wait returns; the bound
    // only keeps a lost callback from hanging the test.
    std::unique_lock<std::mutex> lock(callback.mutex);
    ASSERT_TRUE(callback.called.wait_for(lock, std::chrono::seconds(60),
                                         [&] { return callback.event != nullptr; }));
    EXPECT_EQ(callback.event, launched);
    EXPECT_EQ(callback.status, CL_COMPLETE);
  }

  for (cl_event event : {gate, launched, copied})
    clReleaseEvent(event);
  clReleaseMemObject(copy);
  clReleaseCommandQueue(other);
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.events.created, 4u);  // the gate, the launch, the copy, one retain
  EXPECT_EQ(counts.events.released, 4u);
}

}  // namespace
