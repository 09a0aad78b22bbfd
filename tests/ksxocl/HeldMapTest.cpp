// Maps held behind a user event. A non-blocking held map returns its pointer before the
// event is set, for every host-access flag of the object (a one-thread program sets the
// event only after its calls: a call that waited to be placed would never return), at
// the place a map not held finds. And a held map and unmap placed by a thread that sets
// the event, while the caller maps and unmaps the same buffer on another queue, round
// after round: every call and every map ends well.
#include "ClSession.h"
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

using namespace ksxocl_test;

namespace {

struct HeldMapRow {
  const char *name;
  bool image;
  cl_mem_flags hostAccess;
  cl_map_flags mapFlags;
  bool mappedBefore;  // a map not held of the object ran before the held one
};

void PrintTo(const HeldMapRow &row, std::ostream *out) { *out << row.name; }

class HeldMapTest : public ::testing::TestWithParam<HeldMapRow> {};

cl_mem newObject(const ClSession &cl, const HeldMapRow &row) {
  cl_int status = CL_SUCCESS;
  cl_mem memory;
  if (row.image) {
    cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
    cl_image_desc desc = {CL_MEM_OBJECT_IMAGE2D, 8, 8, 1, 1, 0, 0, 0, 0, {nullptr}};
    memory = clCreateImage(cl.context, CL_MEM_READ_WRITE | row.hostAccess, &format, &desc,
                           nullptr, &status);
  } else {
    memory = clCreateBuffer(cl.context, CL_MEM_READ_WRITE | row.hostAccess, 256, nullptr,
                            &status);
  }
  EXPECT_EQ(status, CL_SUCCESS);
  return memory;
}

// A map of the object's second row (image) or bytes 64 to 128 (buffer).
void *mapObject(cl_command_queue queue, cl_mem memory, const HeldMapRow &row,
                cl_map_flags flags, cl_uint count, const cl_event *list, cl_event *event,
                cl_int &status) {
  if (row.image) {
    const size_t origin[3] = {0, 1, 0}, region[3] = {8, 1, 1};
    size_t rowPitch = 0;
    return clEnqueueMapImage(queue, memory, CL_FALSE, flags, origin, region, &rowPitch,
                             nullptr, count, list, event, &status);
  }
  return clEnqueueMapBuffer(queue, memory, CL_FALSE, flags, 64, 64, count, list, event,
                            &status);
}

TEST_P(HeldMapTest, ReturnsItsPointerBeforeTheEventIsSet) {
  const HeldMapRow &row = GetParam();
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_mem memory = newObject(cl, row);
  cl_int status = CL_SUCCESS;
  void *before = nullptr;
  if (row.mappedBefore) {
    before = mapObject(cl.queue, memory, row, row.mapFlags, 0, nullptr, nullptr, status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(clEnqueueUnmapMemObject(cl.queue, memory, before, 0, nullptr, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);
  }
  cl_event gate = clCreateUserEvent(cl.context, &status), mapped = nullptr;
  void *held = mapObject(cl.queue, memory, row, row.mapFlags, 1, &gate, &mapped, status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(executionStatus(mapped), CL_QUEUED) << "the pointer came before the map was placed";
  if (row.mappedBefore) {
    EXPECT_EQ(held, before);
  }

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &mapped), CL_SUCCESS);
  ASSERT_EQ(clEnqueueUnmapMemObject(cl.queue, memory, held, 0, nullptr, nullptr), CL_SUCCESS);
  // Where a map not held lands.
  void *again = mapObject(cl.queue, memory, row, row.mapFlags, 0, nullptr, nullptr, status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(again, held);
  ASSERT_EQ(clEnqueueUnmapMemObject(cl.queue, memory, again, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clFinish(cl.queue), CL_SUCCESS);
  clReleaseEvent(mapped);
  clReleaseEvent(gate);
  clReleaseMemObject(memory);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, HeldMapTest,
    ::testing::Values(
        HeldMapRow{"BufferForReading", false, 0, CL_MAP_READ, false},
        HeldMapRow{"BufferMappedBefore", false, 0, CL_MAP_READ | CL_MAP_WRITE, true},
        HeldMapRow{"HostWriteOnlyBufferForWriting", false, CL_MEM_HOST_WRITE_ONLY,
                   CL_MAP_WRITE, false},
        HeldMapRow{"HostWriteOnlyBufferInvalidated", false, CL_MEM_HOST_WRITE_ONLY,
                   CL_MAP_WRITE_INVALIDATE_REGION, false},
        HeldMapRow{"HostReadOnlyBufferForReading", false, CL_MEM_HOST_READ_ONLY, CL_MAP_READ,
                   false},
        HeldMapRow{"ImageForReading", true, 0, CL_MAP_READ, false},
        HeldMapRow{"HostWriteOnlyImageForWriting", true, CL_MEM_HOST_WRITE_ONLY, CL_MAP_WRITE,
                   false}),
    [](const ::testing::TestParamInfo<HeldMapRow> &info) {
      return std::string(info.param.name);
    });

// A held map and unmap placed between the caller's map and unmap of the buffer on
// another queue: the runtime gets two maps of it at once, the later unmapped first.
TEST(HeldMapOrderTest, HeldMapPlacedAmongTheCallersMapsEndsWell) {
  constexpr int kRounds = 500;
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  cl_command_queue other = newInOrderQueue(cl.context, cl.device);
  ASSERT_NE(other, nullptr);
  int failures = 0;
  for (int round = 0; round < kRounds && failures == 0; ++round) {
    cl_mem memory = clCreateBuffer(cl.context, CL_MEM_READ_WRITE, 16, nullptr, &status);
    cl_event gate = clCreateUserEvent(cl.context, &status), heldMap = nullptr, map = nullptr;
    cl_int calls[5];
    void *held = clEnqueueMapBuffer(other, memory, CL_FALSE, CL_MAP_READ, 0, 4, 1, &gate,
                                    &heldMap, &calls[0]);
    calls[1] = clEnqueueUnmapMemObject(other, memory, held, 1, &heldMap, nullptr);
    void *mapped = clEnqueueMapBuffer(cl.queue, memory, CL_FALSE, CL_MAP_READ, 0, 4, 0,
                                      nullptr, &map, &calls[2]);
    calls[3] = clSetUserEventStatus(gate, CL_COMPLETE);
    calls[4] = clEnqueueUnmapMemObject(cl.queue, memory, mapped, 1, &map, nullptr);
    EXPECT_EQ(clFinish(cl.queue), CL_SUCCESS);
    EXPECT_EQ(clFinish(other), CL_SUCCESS);
    for (cl_int call : calls)
      failures += call != CL_SUCCESS;
    for (cl_event event : {heldMap, map}) {
      failures += executionStatus(event) != CL_COMPLETE;
      clReleaseEvent(event);
    }
    EXPECT_EQ(failures, 0) << "round " << round;
    clReleaseEvent(gate);
    clReleaseMemObject(memory);
  }
  clReleaseCommandQueue(other);
}

TEST(HeldMapThreadsTest, HeldMapsPlacedByAnotherThreadAndMapsNotHeldEndWell) {
  constexpr int kRounds = 1500;
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  cl_int status = CL_SUCCESS;
  cl_command_queue other = newInOrderQueue(cl.context, cl.device);
  ASSERT_NE(other, nullptr);
  std::mt19937 random(45);
  std::uniform_int_distribution<int> spread(0, 200);
  int failures = 0;
  for (int round = 0; round < kRounds && failures == 0; ++round) {
    cl_mem memory = clCreateBuffer(cl.context, CL_MEM_READ_WRITE, 16, nullptr, &status);
    cl_event gate = clCreateUserEvent(cl.context, &status);
    // The held map and unmap are placed by the setter, somewhere among this thread's
    // calls (or are not held at all, when it comes first).
    const auto pause = std::chrono::microseconds(spread(random));
    std::thread setter([gate, pause] {
      std::this_thread::sleep_for(pause);
      clSetUserEventStatus(gate, CL_COMPLETE);
    });
    cl_event heldMap = nullptr, map = nullptr;
    cl_int calls[4];
    void *held = clEnqueueMapBuffer(other, memory, CL_FALSE, CL_MAP_READ, 0, 4, 1, &gate,
                                    &heldMap, &calls[0]);
    calls[1] = clEnqueueUnmapMemObject(other, memory, held, 1, &heldMap, nullptr);
    void *mapped = clEnqueueMapBuffer(cl.queue, memory, CL_FALSE, CL_MAP_READ, 0, 4, 0,
                                      nullptr, &map, &calls[2]);
    calls[3] = clEnqueueUnmapMemObject(cl.queue, memory, mapped, 1, &map, nullptr);
    setter.join();
    EXPECT_EQ(clFinish(cl.queue), CL_SUCCESS);
    EXPECT_EQ(clFinish(other), CL_SUCCESS);
    for (cl_int call : calls)
      failures += call != CL_SUCCESS;
    for (cl_event event : {heldMap, map}) {
      if (event) {
        failures += executionStatus(event) != CL_COMPLETE;
        clReleaseEvent(event);
      }
    }
    EXPECT_EQ(failures, 0) << "round " << round;
    clReleaseEvent(gate);
    clReleaseMemObject(memory);
  }
  clReleaseCommandQueue(other);
}

}  // namespace
