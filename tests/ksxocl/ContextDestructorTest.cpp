// A context goes at its caller's last clReleaseContext once every object of it is
// released and its commands have ended: the callback set with
// clSetContextDestructorCallback runs then, also when the caller let go of command
// events before those commands ended (a gated launch, a launch in pieces and a marker
// behind a user event) and whether the user event completed or failed.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

struct Destroyed {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
};

void CL_CALLBACK noteDestroyed(cl_context, void *data) {
  Destroyed &destroyed = *static_cast<Destroyed *>(data);
  std::lock_guard<std::mutex> lock(destroyed.mutex);
  ++destroyed.calls;
  destroyed.changed.notify_all();
}

int calls(Destroyed &destroyed) {
  std::lock_guard<std::mutex> lock(destroyed.mutex);
  return destroyed.calls;
}

constexpr size_t kSplitItems = 1000, kWords = kSplitItems + 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

class ContextDestructorTest : public ::testing::TestWithParam<bool> {};

TEST_P(ContextDestructorTest, CallbackRunsAtTheCallersLastRelease) {
  const bool fails = GetParam();
  ClSession session;
  ASSERT_TRUE(session.ok());
  cl_device_id device = session.device;
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // Outlives the test when the callback does not run in time, so that a late call
  // finds it.
  auto *destroyed = new Destroyed;
  ASSERT_EQ(clSetContextDestructorCallback(context, noteDestroyed, destroyed), CL_SUCCESS);
  {
    LcgKernels kernels(context, device);
    ASSERT_TRUE(kernels.ok());
    cl_command_queue queue = newInOrderQueue(context, device);
    GatedLaunch busy(context, device);
    ASSERT_TRUE(busy.ok()) << busy.error();
    cl_mem out = filledBuffer(context, kWords, kPattern);
    cl_mem rounds = filledBuffer(context, 1, kRounds);
    cl_event gate = clCreateUserEvent(context, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // Every event goes before its command has ended: none can while the gate is closed.
    cl_event launched = nullptr, marker = nullptr;
    ASSERT_EQ(busy.enqueue(queue), CL_SUCCESS);
    ASSERT_EQ(launchLcg(queue, kernels.keepsGroups, kSplitItems, out, rounds, {gate},
                        &launched),
              CL_SUCCESS);
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &marker), CL_SUCCESS);
    for (cl_event *event : {&busy.event, &launched, &marker}) {
      ASSERT_EQ(clReleaseEvent(*event), CL_SUCCESS);
      *event = nullptr;
    }
    ASSERT_EQ(clSetUserEventStatus(gate, fails ? -1 : CL_COMPLETE), CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
    ASSERT_TRUE(busy.stillHeld());
    busy.open();
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    busy.expectValues(queue);
    expectWords(readWords(queue, out, kWords),
                fails ? std::vector<int>(kWords, kPattern)
                      : lcgWords(kWords, kSplitItems, kRounds, kPattern),
                "the launch behind the user event");
    clReleaseMemObject(rounds);
    clReleaseMemObject(out);
    clReleaseCommandQueue(queue);
  }
  EXPECT_EQ(calls(*destroyed), 0) << "the context went while the caller held it";
  ASSERT_EQ(clRetainContext(context), CL_SUCCESS);
  ASSERT_EQ(clReleaseContext(context), CL_SUCCESS);
  EXPECT_EQ(calls(*destroyed), 0) << "the context went while the caller held it";

  ASSERT_EQ(clReleaseContext(context), CL_SUCCESS);
  // The runtime's threads may hold an ended command's event a moment longer, so the
  // callback may come from one of them just after the release; the bound only keeps a
  // context that never goes from hanging the test. No OpenCL call is made meanwhile.
  std::unique_lock<std::mutex> lock(destroyed->mutex);
  bool ran = destroyed->changed.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return destroyed->calls > 0; });
  EXPECT_TRUE(ran) << "the context outlived the caller's last release";
  EXPECT_LE(destroyed->calls, 1);
  lock.unlock();
  if (ran)
    delete destroyed;
}

INSTANTIATE_TEST_SUITE_P(UserEvent, ContextDestructorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Failed" : "Completed");
                         });

}  // namespace
