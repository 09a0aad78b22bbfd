// A held command keeps what it was given. Right after enqueueing a command behind a
// user event, and a read of its result that waits for it, the caller changes the
// kernel's arguments (to a decoy buffer and round count), overwrites a fill's pattern
// and releases the kernel, its program and every buffer it can; once the user event
// completes the command computes exactly what it was enqueued with, and the decoy keeps
// its bytes. When the user event fails instead, nothing runs and the process goes on.
// The same holds when the caller releases the queue itself while its commands are held.
#include "FailingWaitSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ksxocl_test;

namespace {

enum class Held { OnePieceLaunch, SplitLaunch, CopyBuffer, CopyBufferRect, FillBuffer };

struct Row {
  Held held;
  bool outOfOrder;
  bool fails;
};

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (Held held : {Held::OnePieceLaunch, Held::SplitLaunch, Held::CopyBuffer, Held::CopyBufferRect,
                    Held::FillBuffer})
    for (bool outOfOrder : {false, true})
      for (bool fails : {false, true})
        rows.push_back({held, outOfOrder, fails});
  return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
  const char *held[] = {"OnePieceLaunch", "SplitLaunch", "CopyBuffer", "CopyBufferRect",
                        "FillBuffer"};
  const Row &row = info.param;
  return std::string(held[static_cast<int>(row.held)]) +
         (row.outOfOrder ? "_OutOfOrderQueue" : "_InOrderQueue") +
         (row.fails ? "_UserEventFails" : "_UserEventCompletes");
}

constexpr size_t kWords = 1031;
constexpr int kPattern = 0x5eed1e55, kDecoyPattern = 0x0dec0de0;
constexpr uint32_t kRounds = 5, kDecoyRounds = 7;

class HeldCommandLifetimeTest : public ::testing::TestWithParam<Row> {
protected:
  static void SetUpTestSuite() { cl = std::make_unique<ClSession>(); }
  static void TearDownTestSuite() { cl.reset(); }
  inline static std::unique_ptr<ClSession> cl;
};

TEST_P(HeldCommandLifetimeTest, ComputesWhatItWasEnqueuedWith) {
  const Row &row = GetParam();
  ASSERT_TRUE(cl->ok());
  cl_context context = cl->context;
  cl_command_queue queue =
      newQueue(context, cl->device, row.outOfOrder ? CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE : 0);
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem decoy = filledBuffer(context, kWords, kDecoyPattern);
  cl_mem decoyRounds = filledBuffer(context, 1, static_cast<int>(kDecoyRounds));
  cl_mem target = filledBuffer(context, kWords, kPattern);
  std::vector<int> sourceWords(kWords);
  for (size_t i = 0; i < kWords; ++i)
    sourceWords[i] = static_cast<int>(0x61000000u + 5 * static_cast<uint32_t>(i));
  std::vector<int> expected(kWords, kPattern);

  cl_event held = nullptr;
  std::vector<cl_mem> released = {target};
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
  switch (row.held) {
  case Held::OnePieceLaunch:
  case Held::SplitLaunch: {
    const size_t items = row.held == Held::SplitLaunch ? 1000 : 1024;
    program = buildLcgProgram(context, cl->device, true);
    ASSERT_NE(program, nullptr);
    kernel = clCreateKernel(program, " ", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem rounds = filledBuffer(context, 1, static_cast<int>(kRounds));
    released.push_back(rounds);
    ASSERT_EQ(launchLcg(queue, kernel, items, target, rounds, {gate}, &held), CL_SUCCESS);
    expected = lcgWords(kWords, items, kRounds, kPattern);
    break;
  }
  case Held::CopyBuffer: {
    cl_mem source = cl->buffer(sourceWords);
    released.push_back(source);
    ASSERT_EQ(
        clEnqueueCopyBuffer(queue, source, target, 8, 12, 1000 * sizeof(int), 1, &gate, &held),
        CL_SUCCESS);
    std::copy(sourceWords.begin() + 2, sourceWords.begin() + 1002, expected.begin() + 3);
    break;
  }
  case Held::CopyBufferRect: {
    // Rows of 8 words from a 16-word pitch into a 10-word pitch, two slices.
    cl_mem source = cl->buffer(sourceWords);
    released.push_back(source);
    const size_t from[3] = {4, 1, 1}, to[3] = {8, 0, 1}, region[3] = {8 * sizeof(int), 6, 2};
    ASSERT_EQ(clEnqueueCopyBufferRect(queue, source, target, from, to, region, 64, 512, 40, 400, 1,
                                      &gate, &held),
              CL_SUCCESS);
    for (size_t z = 0; z < 2; ++z)
      for (size_t y = 0; y < 6; ++y)
        for (size_t x = 0; x < 8; ++x)
          expected[((to[2] + z) * 400 + (to[1] + y) * 40 + to[0]) / 4 + x] =
              sourceWords[((from[2] + z) * 512 + (from[1] + y) * 64 + from[0]) / 4 + x];
    break;
  }
  case Held::FillBuffer: {
    int pattern[2] = {0x13579bdf, 0x2468ace0};
    ASSERT_EQ(clEnqueueFillBuffer(queue, target, pattern, sizeof(pattern), 4 * sizeof(int),
                                  900 * sizeof(int), 1, &gate, &held),
              CL_SUCCESS);
    for (size_t i = 0; i < 900; ++i)
      expected[4 + i] = pattern[i % 2];
    // OpenCL lets the caller reuse the pattern's memory once the call returned.
    pattern[0] = pattern[1] = kDecoyPattern;
    break;
  }
  }
  std::vector<int> host(kWords, 0x0badcafe);
  cl_event read = nullptr;
  ASSERT_EQ(clEnqueueReadBuffer(queue, target, CL_FALSE, 0, kWords * sizeof(int), host.data(), 1,
                                &held, &read),
            CL_SUCCESS);
  if (kernel) {
    ASSERT_EQ(setBufferArgs(kernel, {decoy, decoyRounds}), CL_SUCCESS);
    ASSERT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
    ASSERT_EQ(clReleaseProgram(program), CL_SUCCESS);
  }
  for (cl_mem buffer : released) {
    ASSERT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  EXPECT_EQ(executionStatus(held), CL_QUEUED);

  ASSERT_EQ(clSetUserEventStatus(gate, row.fails ? -1 : CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &read),
            row.fails ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  if (row.fails) {
    EXPECT_LT(executionStatus(held), CL_COMPLETE);
    expectWords(host, std::vector<int>(kWords, 0x0badcafe), "the failed read's memory");
  } else {
    EXPECT_EQ(executionStatus(held), CL_COMPLETE);
    expectWords(host, expected, "the held command's target");
  }
  expectWords(readWords(queue, decoy, kWords), std::vector<int>(kWords, kDecoyPattern),
              "the decoy the arguments were changed to");

  for (cl_event e : {held, read, gate})
    clReleaseEvent(e);
  clReleaseMemObject(decoyRounds);
  clReleaseMemObject(decoy);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Commands, HeldCommandLifetimeTest, ::testing::ValuesIn(allRows()),
                         rowName);

class QueueReleasedWhileHeldTest : public WithLcgKernels<::testing::TestWithParam<bool>> {};

// OpenCL runs the commands of a released queue: a split launch (whose event the caller
// never asked for) and a read of its result behind it, both held, end as the user event
// says after the caller's last release of their queue.
TEST_P(QueueReleasedWhileHeldTest, HeldCommandsEndAsTheUserEventSays) {
  const bool fails = GetParam();
  cl_context context = cl->context;
  cl_command_queue queue = newInOrderQueue(context, cl->device);
  cl_mem out = filledBuffer(context, kWords, kPattern);
  cl_mem rounds = filledBuffer(context, 1, static_cast<int>(kRounds));
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event read = nullptr;
  std::vector<int> host(kWords, 0x0badcafe);
  ASSERT_EQ(launchLcg(queue, kernels->keepsGroups, 1000, out, rounds, {gate}, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(queue, out, CL_FALSE, 0, kWords * sizeof(int), host.data(), 0,
                                nullptr, &read),
            CL_SUCCESS);
  ASSERT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);

  ASSERT_EQ(clSetUserEventStatus(gate, fails ? -1 : CL_COMPLETE), CL_SUCCESS);
  const cl_int expected = fails ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS;
  EXPECT_EQ(clWaitForEvents(1, &read), expected);
  expectWords(host,
              fails ? std::vector<int>(kWords, 0x0badcafe)
                    : lcgWords(kWords, 1000, kRounds, kPattern),
              "the read behind the launch");
  cl_command_queue eventQueue = nullptr;
  EXPECT_EQ(clGetEventInfo(read, CL_EVENT_COMMAND_QUEUE, sizeof(eventQueue), &eventQueue, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(eventQueue, queue);

  clReleaseEvent(read);
  clReleaseEvent(gate);
  clReleaseMemObject(rounds);
  clReleaseMemObject(out);
}

INSTANTIATE_TEST_SUITE_P(UserEvent, QueueReleasedWhileHeldTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "Fails" : "Completes");
                         });

}  // namespace
