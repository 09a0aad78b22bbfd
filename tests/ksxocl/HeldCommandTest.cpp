// Commands held back by a user event not yet set, of every kind: held because the user
// event is in their wait list, or because a held command is ahead of them on an in-order
// queue. While held, the caller's event answers as the command's (type, queue, context,
// CL_QUEUED, the caller's references, no profiling times yet), refuses to be set as a
// user event and takes callbacks; a non-blocking map (of a buffer or an image) returns
// its pointer at once. Once the user event completes the command runs in its
// queue's order with the host's values; blocking calls and waits behind it wait for it,
// and end failed when the user event fails instead.
#include "CommandKinds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

template <typename T> T eventInfo(cl_event event, cl_event_info name) {
  T value{};
  EXPECT_EQ(clGetEventInfo(event, name, sizeof(value), &value, nullptr), CL_SUCCESS);
  return value;
}

const cl_profiling_info kTimes[] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                                    CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END,
                                    CL_PROFILING_COMMAND_COMPLETE};

enum class HeldBy { OwnWaitList, HeldCommandAhead };

struct EventRow {
  Kind kind;
  HeldBy heldBy;
};

std::vector<EventRow> eventRows() {
  std::vector<EventRow> rows;
  for (Kind kind : allKinds())
    for (HeldBy heldBy : {HeldBy::OwnWaitList, HeldBy::HeldCommandAhead})
      rows.push_back({kind, heldBy});
  return rows;
}

std::string eventRowName(const ::testing::TestParamInfo<EventRow> &info) {
  return std::string(kindName(info.param.kind)) +
         (info.param.heldBy == HeldBy::OwnWaitList ? "_WaitsForUserEvent" : "_BehindHeldCommand");
}

class HeldCommandEventTest : public WithLcgKernels<::testing::TestWithParam<EventRow>> {};

TEST_P(HeldCommandEventTest, AnswersAsItsCommandWhileHeldAndOnceItRan) {
  const EventRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newQueue(context, cl->device, CL_QUEUE_PROFILING_ENABLE);
  KindScene scene(context, row.kind, *kernels);
  scene.prepare(queue);
  cl_event before = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &before), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &before), CL_SUCCESS);

  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event ahead = nullptr, event = nullptr;
  if (row.heldBy == HeldBy::HeldCommandAhead) {
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &gate, &ahead), CL_SUCCESS);
  }
  ASSERT_EQ(scene.enqueue(queue,
                          row.heldBy == HeldBy::OwnWaitList ? std::vector<cl_event>{gate}
                                                            : std::vector<cl_event>{},
                          &event),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);

  EXPECT_EQ(eventInfo<cl_command_type>(event, CL_EVENT_COMMAND_TYPE), commandType(row.kind));
  EXPECT_EQ(eventInfo<cl_command_queue>(event, CL_EVENT_COMMAND_QUEUE), queue);
  EXPECT_EQ(eventInfo<cl_context>(event, CL_EVENT_CONTEXT), context);
  EXPECT_EQ(executionStatus(event), CL_QUEUED);
  EXPECT_EQ(referenceCount(event), 1u);
  ASSERT_EQ(clRetainEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), 2u);
  ASSERT_EQ(clReleaseEvent(event), CL_SUCCESS);
  EXPECT_EQ(referenceCount(event), 1u);
  for (cl_profiling_info name : kTimes) {
    cl_ulong time = 0;
    EXPECT_EQ(clGetEventProfilingInfo(event, name, sizeof(time), &time, nullptr),
              CL_PROFILING_INFO_NOT_AVAILABLE)
        << "time " << std::hex << name;
  }
  // A command's event is no user event, whoever made it; the refused failure must not
  // reach the command either.
  EXPECT_EQ(clSetUserEventStatus(event, CL_COMPLETE), CL_INVALID_EVENT);
  EXPECT_EQ(clSetUserEventStatus(event, -1), CL_INVALID_EVENT);

  const cl_int triggers[] = {CL_SUBMITTED, CL_RUNNING, CL_COMPLETE};
  std::vector<CallbackCalls *> calls;
  for (cl_int trigger : triggers) {
    calls.push_back(new CallbackCalls);
    EXPECT_EQ(calls.back()->registerOn(event, trigger), CL_SUCCESS);
  }
  EXPECT_EQ(executionStatus(event), CL_QUEUED);
  for (CallbackCalls *call : calls) {
    EXPECT_EQ(call->count(), 0u) << "a callback came while the command was held";
  }

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  EXPECT_EQ(executionStatus(event), CL_COMPLETE);
  EXPECT_EQ(eventInfo<cl_command_type>(event, CL_EVENT_COMMAND_TYPE), commandType(row.kind));
  EXPECT_EQ(eventInfo<cl_command_queue>(event, CL_EVENT_COMMAND_QUEUE), queue);
  EXPECT_EQ(referenceCount(event), 1u);
  cl_ulong times[5] = {};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(clGetEventProfilingInfo(event, kTimes[i], sizeof(times[i]), &times[i], nullptr),
              CL_SUCCESS)
        << "time " << std::hex << kTimes[i];
  }
  for (int i = 0; i + 1 < 5; ++i) {
    EXPECT_LE(times[i], times[i + 1]) << "times " << i << " and " << i + 1;
  }
  cl_ulong beforeEnd = 0;
  ASSERT_EQ(clGetEventProfilingInfo(before, CL_PROFILING_COMMAND_END, sizeof(beforeEnd), &beforeEnd,
                                    nullptr),
            CL_SUCCESS);
  EXPECT_GT(times[0], 0u);
  EXPECT_GE(times[2], beforeEnd) << "started before the command ahead of it had ended";

  expectCalledOnce(calls, "callbacks of the held command");
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]->event(), event) << "trigger " << triggers[i];
    EXPECT_EQ(calls[i]->status(), triggers[i]) << "trigger " << triggers[i];
  }
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  scene.expectRan(queue);

  for (CallbackCalls *call : calls)
    delete call;
  for (cl_event e : {before, ahead, event, gate})
    if (e)
      clReleaseEvent(e);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldCommandEventTest, ::testing::ValuesIn(eventRows()),
                         eventRowName);

struct RunRow {
  Kind kind;
  bool outOfOrder;
};

std::vector<RunRow> runRows() {
  std::vector<RunRow> rows;
  for (Kind kind : allKinds())
    for (bool outOfOrder : {false, true})
      rows.push_back({kind, outOfOrder});
  return rows;
}

std::string runRowName(const ::testing::TestParamInfo<RunRow> &info) {
  return std::string(kindName(info.param.kind)) +
         (info.param.outOfOrder ? "_OutOfOrderQueue" : "_InOrderQueue");
}

class HeldCommandRunsTest : public WithLcgKernels<::testing::TestWithParam<RunRow>> {};

// K waits for the user event; a read of K's target follows it by the queue's order (on an
// out-of-order queue, through a barrier), so it shows whether K ran first. On an
// out-of-order queue a fill that waits for nothing runs meanwhile (enqueued after K,
// or before K when K is a barrier, which holds everything after it).
TEST_P(HeldCommandRunsTest, RunsInQueueOrderWithTheHostsValuesOnceTheUserEventCompletes) {
  const RunRow &row = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue =
      newQueue(context, cl->device, row.outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
  KindScene scene(context, row.kind, *kernels);
  scene.prepare(queue);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event held = nullptr, independent = nullptr, barrier = nullptr, read = nullptr;
  cl_mem other = filledBuffer(context, 64, 1);
  const int fill = 0x0f0f0f0f;
  auto enqueueIndependent = [&] {
    return clEnqueueFillBuffer(queue, other, &fill, sizeof(fill), 0, 64 * sizeof(int), 0, nullptr,
                               &independent);
  };
  // A held barrier holds what follows it: there the free fill goes ahead of it.
  if (row.outOfOrder && row.kind == Kind::Barrier) {
    ASSERT_EQ(enqueueIndependent(), CL_SUCCESS);
  }
  ASSERT_EQ(scene.enqueue(queue, {gate}, &held), CL_SUCCESS);
  if (row.outOfOrder) {
    if (row.kind != Kind::Barrier) {
      ASSERT_EQ(enqueueIndependent(), CL_SUCCESS);
    }
    ASSERT_EQ(clEnqueueBarrierWithWaitList(queue, 0, nullptr, &barrier), CL_SUCCESS);
  }
  std::vector<int> behind(KindScene::kWords, 0);
  ASSERT_EQ(clEnqueueReadBuffer(queue, scene.target, CL_FALSE, 0, behind.size() * sizeof(int),
                                behind.data(), 0, nullptr, &read),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);

  if (row.outOfOrder) {
    // A program may wait for it before it sets the user event.
    ASSERT_TRUE(endsWithin(independent, std::chrono::seconds(10)))
        << "a command that waits for nothing was held behind the held one";
    EXPECT_EQ(executionStatus(independent), CL_COMPLETE);
    EXPECT_EQ(executionStatus(barrier), CL_QUEUED);
  } else {
    // Time for a read that overtook the held command to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(executionStatus(held), CL_QUEUED);
  EXPECT_GT(executionStatus(read), CL_COMPLETE) << "the read overtook the held command";

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &read), CL_SUCCESS);
  EXPECT_EQ(executionStatus(held), CL_COMPLETE) << "the read ended before the held command";
  expectWords(behind, scene.targetAfterRun(), "the read behind the held command");
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  scene.expectRan(queue);
  if (row.outOfOrder) {
    EXPECT_EQ(executionStatus(barrier), CL_COMPLETE);
    expectWords(readWords(queue, other, 64), std::vector<int>(64, fill), "the free fill");
  }

  for (cl_event e : {held, independent, barrier, read, gate})
    if (e)
      clReleaseEvent(e);
  clReleaseMemObject(other);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldCommandRunsTest, ::testing::ValuesIn(runRows()), runRowName);

// A blocking call (or clFinish, clWaitForEvents) made behind a launch held on an in-order
// queue, while another thread sets the user event a little later: the call returns only
// after the user event was set, with the launch's values, or failed when the user event
// failed (the blocking command was enqueued before the failure, behind the launch).
enum class Call { BlockingRead, BlockingWrite, BlockingMap, Finish, WaitForLaunch };

struct BlockingRow {
  Call call;
  bool fails;
};

std::string blockingRowName(const ::testing::TestParamInfo<BlockingRow> &info) {
  const char *calls[] = {"BlockingRead", "BlockingWrite", "BlockingMap", "Finish", "WaitForLaunch"};
  return std::string(calls[static_cast<int>(info.param.call)]) +
         (info.param.fails ? "_UserEventFails" : "_UserEventCompletes");
}

std::vector<BlockingRow> blockingRows() {
  std::vector<BlockingRow> rows;
  for (Call call : {Call::BlockingRead, Call::BlockingWrite, Call::BlockingMap, Call::Finish,
                    Call::WaitForLaunch})
    for (bool fails : {false, true})
      rows.push_back({call, fails});
  return rows;
}

class BlockingCallBehindHeldCommandTest
    : public WithLcgKernels<::testing::TestWithParam<BlockingRow>> {};

TEST_P(BlockingCallBehindHeldCommandTest, WaitsForTheUserEventAndEndsAsItWasSet) {
  const BlockingRow &row = GetParam();
  constexpr size_t kItems = 1000, kWords = kItems + 7, kWritten = 10;
  constexpr int kPattern = 0x5eed1e55;
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem out = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event launched = nullptr;
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, out, rounds, {gate}, &launched),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);

  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    set = true;
    EXPECT_EQ(clSetUserEventStatus(gate, row.fails ? -1 : CL_COMPLETE), CL_SUCCESS);
  });
  const cl_int failed = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  const std::vector<int> lcg = lcgWords(kWords, kItems, 3, kPattern);
  std::vector<int> host(kWords, 0x0badcafe), written(kWritten, 0x7e7e7e7e);
  std::vector<int> outAfter = row.fails ? std::vector<int>(kWords, kPattern) : lcg;
  switch (row.call) {
  case Call::BlockingRead:
    EXPECT_EQ(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, kWords * sizeof(int), host.data(), 0,
                                  nullptr, nullptr),
              row.fails ? failed : CL_SUCCESS);
    EXPECT_TRUE(set) << "the read returned before the user event was set";
    expectWords(host, row.fails ? std::vector<int>(kWords, 0x0badcafe) : lcg, "read memory");
    break;
  case Call::BlockingWrite:
    EXPECT_EQ(clEnqueueWriteBuffer(queue, out, CL_TRUE, 0, kWritten * sizeof(int), written.data(),
                                   0, nullptr, nullptr),
              row.fails ? failed : CL_SUCCESS);
    EXPECT_TRUE(set) << "the write returned before the user event was set";
    if (!row.fails)
      std::copy(written.begin(), written.end(), outAfter.begin());
    break;
  case Call::BlockingMap: {
    void *mapped = clEnqueueMapBuffer(queue, out, CL_TRUE, CL_MAP_READ, 0, kWords * sizeof(int), 0,
                                      nullptr, nullptr, &status);
    EXPECT_TRUE(set) << "the map returned before the user event was set";
    if (row.fails) {
      EXPECT_EQ(status, failed);
      EXPECT_EQ(mapped, nullptr);
    } else {
      EXPECT_EQ(status, CL_SUCCESS);
      ASSERT_NE(mapped, nullptr);
      const int *words = static_cast<const int *>(mapped);
      expectWords(std::vector<int>(words, words + kWords), lcg, "mapped memory");
      EXPECT_EQ(clEnqueueUnmapMemObject(queue, out, mapped, 0, nullptr, nullptr), CL_SUCCESS);
    }
    break;
  }
  case Call::Finish:
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    EXPECT_TRUE(set) << "clFinish returned before the user event was set";
    EXPECT_EQ(executionStatus(launched), row.fails ? failed : CL_COMPLETE);
    break;
  case Call::WaitForLaunch:
    EXPECT_EQ(clWaitForEvents(1, &launched), row.fails ? failed : CL_SUCCESS);
    EXPECT_TRUE(set) << "the wait returned before the user event was set";
    break;
  }
  setter.join();
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  if (row.fails) {
    EXPECT_EQ(executionStatus(launched), failed);
  } else {
    EXPECT_EQ(executionStatus(launched), CL_COMPLETE);
  }
  expectWords(readWords(queue, out, kWords), outAfter, "the launch's buffer");

  clReleaseEvent(launched);
  clReleaseEvent(gate);
  clReleaseMemObject(rounds);
  clReleaseMemObject(out);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Calls, BlockingCallBehindHeldCommandTest,
                         ::testing::ValuesIn(blockingRows()), blockingRowName);

class HeldImageMapTest : public WithLcgKernels<::testing::Test> {};

// The caller may set the user event only after a non-blocking map returned, as for a
// buffer: the map returns at once (on a second thread, so that a map that waits for the
// event is let go by setting it). Once set, the mapped memory shows the image's region
// at the row pitch the map gave, and what is written through it reaches the image.
TEST_F(HeldImageMapTest, ReturnsAtOnceAndMapsTheImageOnceTheUserEventIsSet) {
  constexpr size_t kWidth = 16, kHeight = 8, kChannels = 4;
  const size_t origin[3] = {2, 1, 0}, region[3] = {10, 5, 1};
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  std::vector<uint32_t> pixels(kWidth * kHeight * kChannels);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0x33000000u + static_cast<uint32_t>(i) * 7;
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT32};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = kWidth;
  desc.image_height = kHeight;
  cl_int status = CL_SUCCESS;
  cl_mem image = clCreateImage(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc,
                               pixels.data(), &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);

  size_t rowPitch = 0;
  cl_event mapped = nullptr;
  cl_int mapStatus = CL_SUCCESS;
  std::future<void *> map = std::async(std::launch::async, [&] {
    return clEnqueueMapImage(queue, image, CL_FALSE, CL_MAP_READ | CL_MAP_WRITE, origin, region,
                             &rowPitch, nullptr, 1, &gate, &mapped, &mapStatus);
  });
  const bool returned = map.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the non-blocking map waited for the user event";
  if (returned) {
    EXPECT_EQ(eventInfo<cl_command_type>(mapped, CL_EVENT_COMMAND_TYPE),
              static_cast<cl_command_type>(CL_COMMAND_MAP_IMAGE));
    EXPECT_EQ(executionStatus(mapped), CL_QUEUED);
  }
  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  auto *words = static_cast<uint32_t *>(map.get());
  ASSERT_EQ(mapStatus, CL_SUCCESS);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(clWaitForEvents(1, &mapped), CL_SUCCESS);
  ASSERT_GE(rowPitch, region[0] * kChannels * sizeof(uint32_t));

  std::vector<uint32_t> expected = pixels;
  size_t wrong = 0;
  for (size_t y = 0; y < region[1]; ++y)
    for (size_t x = 0; x < region[0] * kChannels; ++x) {
      uint32_t &seen = words[y * rowPitch / sizeof(uint32_t) + x];
      uint32_t &pixel = expected[((origin[1] + y) * kWidth + origin[0]) * kChannels + x];
      wrong += seen != pixel;
      seen = ~seen;
      pixel = ~pixel;
    }
  EXPECT_EQ(wrong, 0u) << "words of the mapped region off the image's";
  EXPECT_EQ(clEnqueueUnmapMemObject(queue, image, words, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint32_t> after(pixels.size());
  const size_t whole[3] = {kWidth, kHeight, 1}, zero[3] = {0, 0, 0};
  ASSERT_EQ(clEnqueueReadImage(queue, image, CL_TRUE, zero, whole, 0, 0, after.data(), 0, nullptr,
                               nullptr),
            CL_SUCCESS);
  EXPECT_TRUE(after == expected) << "what was written through the mapping did not reach the image";

  clReleaseEvent(mapped);
  clReleaseEvent(gate);
  clReleaseMemObject(image);
  clReleaseCommandQueue(queue);
}

// The OpenCL 1.x forms that order a queue: clEnqueueWaitForEvents(U), or a launch A
// waiting for U followed by clEnqueueBarrier or by clEnqueueMarker (which waits for
// everything before it). A copy C of A's buffer follows (through the barrier, the queue,
// or the marker's event): C waits for U too, runs after A once U completes, and on an
// in-order queue fails with U, changing nothing.
enum class Legacy { WaitForEvents, Barrier, Marker };

struct LegacyRow {
  Legacy form;
  bool outOfOrder;
  bool fails;
};

std::vector<LegacyRow> legacyRows() {
  std::vector<LegacyRow> rows;
  for (Legacy form : {Legacy::WaitForEvents, Legacy::Barrier, Legacy::Marker}) {
    rows.push_back({form, false, false});
    rows.push_back({form, true, false});
    rows.push_back({form, false, true});
  }
  return rows;
}

std::string legacyRowName(const ::testing::TestParamInfo<LegacyRow> &info) {
  const char *forms[] = {"WaitForEvents", "Barrier", "Marker"};
  const LegacyRow &row = info.param;
  return std::string(forms[static_cast<int>(row.form)]) +
         (row.outOfOrder ? "_OutOfOrderQueue" : "_InOrderQueue") +
         (row.fails ? "_UserEventFails" : "_UserEventCompletes");
}

class LegacyFormTest : public WithLcgKernels<::testing::TestWithParam<LegacyRow>> {};

TEST_P(LegacyFormTest, HoldsWhatFollowsUntilTheUserEventIsSet) {
  const LegacyRow &row = GetParam();
  constexpr size_t kItems = 1000, kWords = kItems + 7;
  constexpr int kPatternA = 0x5eed1e55, kPatternB = 0x0b0b0b0b;
  cl_context context = cl->context;
  cl_command_queue queue =
      newQueue(context, cl->device, row.outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
  cl_mem a = filledBuffer(context, kWords, kPatternA), b = filledBuffer(context, kWords, kPatternB);
  cl_mem rounds = filledBuffer(context, 1, 3);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event launched = nullptr, marker = nullptr, copied = nullptr;
  if (row.form == Legacy::WaitForEvents) {
    ASSERT_EQ(clEnqueueWaitForEvents(queue, 1, &gate), CL_SUCCESS);
  } else {
    ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, kItems, a, rounds, {gate}, &launched),
              CL_SUCCESS);
    if (row.form == Legacy::Barrier) {
      ASSERT_EQ(clEnqueueBarrier(queue), CL_SUCCESS);
    } else {
      ASSERT_EQ(clEnqueueMarker(queue, &marker), CL_SUCCESS);
    }
  }
  ASSERT_EQ(clEnqueueCopyBuffer(queue, a, b, 0, 0, kWords * sizeof(int), marker ? 1 : 0,
                                marker ? &marker : nullptr, &copied),
            CL_SUCCESS);
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  // Time for a copy that overtook the user event to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(executionStatus(copied), CL_COMPLETE) << "the copy did not wait for the user event";
  if (marker) {
    EXPECT_EQ(eventInfo<cl_command_type>(marker, CL_EVENT_COMMAND_TYPE),
              static_cast<cl_command_type>(CL_COMMAND_MARKER));
    EXPECT_EQ(executionStatus(marker), CL_QUEUED);
  }

  ASSERT_EQ(clSetUserEventStatus(gate, row.fails ? -1 : CL_COMPLETE), CL_SUCCESS);
  const cl_int expected = row.fails ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS;
  EXPECT_EQ(clWaitForEvents(1, &copied), expected);
  for (cl_event event : {launched, marker}) {
    if (event) {
      EXPECT_EQ(clWaitForEvents(1, &event), expected);
    }
  }
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  const std::vector<int> aWords = row.fails || row.form == Legacy::WaitForEvents
                                      ? std::vector<int>(kWords, kPatternA)
                                      : lcgWords(kWords, kItems, 3, kPatternA);
  expectWords(readWords(queue, a, kWords), aWords, "A's buffer");
  expectWords(readWords(queue, b, kWords), row.fails ? std::vector<int>(kWords, kPatternB) : aWords,
              "the copy's buffer");

  for (cl_event event : {launched, marker, copied, gate})
    if (event)
      clReleaseEvent(event);
  for (cl_mem buffer : {a, b, rounds})
    clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Forms, LegacyFormTest, ::testing::ValuesIn(legacyRows()), legacyRowName);

}  // namespace
