// A launch whose wait list holds an event that fails (a user event set to a negative
// status) fails as the runtime fails a single launch, at every size: in one piece, in
// pieces and in larger work-groups. Its event ends with a negative status, nothing of
// it or of what waits for it runs, and no event is left behind. When the event in the
// wait list completes instead, the launch runs with the right values.
#include "ClSession.h"
#include "FailingWaitSupport.h"
#include "PackageModule.h"
#include "WorkGroupGrowth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

constexpr size_t kGroup = 32;
// Past the launch's end the buffers keep their pattern in every case.
constexpr size_t kSlack = 7;
constexpr int kPattern = 0x5eed1e55;
constexpr uint32_t kRounds = 3;

// How the launch meets the failing event, and who holds which event when it fails.
enum class Form {
  // The launch waits for the user event; the caller holds the launch's event.
  Direct,
  // The caller asks for no event of the launch and waits for a marker after it on the
  // in-order queue.
  Unobserved,
  // On an in-order queue the launch waits for the user event, a second launch for the
  // first and a marker for the second; the caller holds only the marker's event, as
  // the DNN library holds only its completion event.
  Chained,
  // On an out-of-order queue two launches wait for the user event and a third for
  // both; the caller holds only the third launch's event.
  Diamond,
};

// Whether the kernel can tell its work-group shape: one that can keeps the caller's
// groups, one that cannot may run in larger ones.
enum class Kernel { KeepsGroups, MayGrowGroups };

struct Case {
  Form form;
  Kernel kernel;
  size_t items;
  bool fails;  // the user event is set to -1, else to CL_COMPLETE
};

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
  const Case &c = info.param;
  const char *forms[] = {"Direct", "Unobserved", "Chained", "Diamond"};
  return std::string(forms[static_cast<int>(c.form)]) +
         (c.kernel == Kernel::KeepsGroups ? "KeepsGroups" : "MayGrowGroups") +
         std::to_string(c.items) + (c.fails ? "Fails" : "Completes");
}

// Sizes below, at and above one group; the last two have enough groups to grow.
const size_t kSizes[] = {1, 8, 31, 32, 33, 64, kGroup * 4096, kGroup * 4096 + 5};

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Form form : {Form::Direct, Form::Unobserved, Form::Chained, Form::Diamond})
    for (Kernel kernel : {Kernel::KeepsGroups, Kernel::MayGrowGroups})
      for (size_t items : kSizes)
        for (bool fails : {true, false})
          cases.push_back({form, kernel, items, fails});
  return cases;
}

// Every event holds its command queue, also those the caller never sees.
cl_uint queueReferences(cl_command_queue queue) {
  cl_uint count = 0;
  EXPECT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count,
                                  nullptr),
            CL_SUCCESS);
  return count;
}

// One session and the two kernels (keeps groups, may grow groups) for all tests of a
// suite: the runtime compiles a kernel for each work-group size once.
template <typename Base> class WithKernels : public Base {
protected:
  static void SetUpTestSuite() {
    cl = std::make_unique<ClSession>();
    if (!cl->ok())
      return;
    lcg = std::make_unique<LcgKernels>(*cl);
    if (lcg->ok())
      kernels = {lcg->keepsGroups, lcg->mayGrowGroups};
    rounds = cl->buffer(std::vector<int>{static_cast<int>(kRounds)});
  }

  static void TearDownTestSuite() {
    clReleaseMemObject(rounds);
    kernels.clear();
    lcg.reset();
    cl.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(cl->ok());
    ASSERT_EQ(kernels.size(), 2u);
    ASSERT_TRUE(kernels[0] && kernels[1]);
  }

  // A fresh queue, in order unless `outOfOrder`.
  static cl_command_queue newQueue(bool outOfOrder) {
    cl_queue_properties properties[] = {
        CL_QUEUE_PROPERTIES,
        outOfOrder ? cl_queue_properties{CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE} : 0, 0};
    cl_int status = CL_SUCCESS;
    cl_command_queue queue =
        clCreateCommandQueueWithProperties(cl->context, cl->device, properties, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return queue;
  }

  // A launch of `items` work-items in groups of kGroup into `out`.
  static cl_int launch(cl_command_queue queue, cl_kernel kernel, size_t items, cl_mem out,
                       std::vector<cl_event> waitList, cl_event *event) {
    cl_int status = setBufferArgs(kernel, {out, rounds});
    if (status != CL_SUCCESS)
      return status;
    size_t global = items, local = kGroup;
    return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local,
                                  static_cast<cl_uint>(waitList.size()), waitList.data(),
                                  event);
  }

  static std::unique_ptr<ClSession> cl;
  static std::unique_ptr<LcgKernels> lcg;
  static std::vector<cl_kernel> kernels;
  static cl_mem rounds;
};

template <typename Base> std::unique_ptr<ClSession> WithKernels<Base>::cl;
template <typename Base> std::unique_ptr<LcgKernels> WithKernels<Base>::lcg;
template <typename Base> std::vector<cl_kernel> WithKernels<Base>::kernels;
template <typename Base> cl_mem WithKernels<Base>::rounds = nullptr;

class LaunchWaitListTest : public WithKernels<::testing::TestWithParam<Case>> {
protected:
  void SetUp() override {
    WithKernels::SetUp();
    kernel = kernels[GetParam().kernel == Kernel::KeepsGroups ? 0 : 1];
  }

  cl_int launch(cl_command_queue queue, cl_mem out, std::vector<cl_event> waitList,
                cl_event *event) {
    return WithKernels::launch(queue, kernel, GetParam().items, out, std::move(waitList),
                               event);
  }

  cl_kernel kernel = nullptr;
};

class SplitLaunchLeakTest : public WithKernels<::testing::Test> {};

TEST_P(LaunchWaitListTest, FailedWaitListReachesTheLaunchAndItsDependents) {
  const Case &c = GetParam();
  size_t global = c.items, local = kGroup;
  if (c.kernel == Kernel::MayGrowGroups && c.items >= kGroup * 4096) {
    ASSERT_TRUE(growsGroups(*cl, kernel, 1, &global, &local))
        << "the launch keeps its groups on this device";
  }

  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl->context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // `last` is what the caller waits for and the one event it holds.
  const size_t launches = c.form == Form::Chained ? 2 : c.form == Form::Diamond ? 3 : 1;
  std::vector<cl_mem> outs;
  for (size_t i = 0; i < launches; ++i)
    outs.push_back(cl->buffer(std::vector<int>(c.items + kSlack, kPattern)));
  cl_event last = nullptr;
  cl_command_queue queue = newQueue(c.form == Form::Diamond);
  switch (c.form) {
  case Form::Direct:
    ASSERT_EQ(launch(queue, outs[0], {gate}, &last), CL_SUCCESS);
    break;
  case Form::Unobserved:
    ASSERT_EQ(launch(queue, outs[0], {gate}, nullptr), CL_SUCCESS);
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 0, nullptr, &last), CL_SUCCESS);
    break;
  case Form::Chained: {
    cl_event first = nullptr, second = nullptr;
    ASSERT_EQ(launch(queue, outs[0], {gate}, &first), CL_SUCCESS);
    ASSERT_EQ(launch(queue, outs[1], {first}, &second), CL_SUCCESS);
    ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &second, &last), CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(first), CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(second), CL_SUCCESS);
    break;
  }
  case Form::Diamond: {
    cl_event first = nullptr, second = nullptr;
    ASSERT_EQ(launch(queue, outs[0], {gate}, &first), CL_SUCCESS);
    ASSERT_EQ(launch(queue, outs[1], {gate}, &second), CL_SUCCESS);
    ASSERT_EQ(launch(queue, outs[2], {first, second}, &last), CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(first), CL_SUCCESS);
    ASSERT_EQ(clReleaseEvent(second), CL_SUCCESS);
    break;
  }
  }
  ASSERT_EQ(clFlush(queue), CL_SUCCESS);
  EXPECT_GT(executionStatus(last), CL_COMPLETE);

  ASSERT_EQ(clSetUserEventStatus(gate, c.fails ? -1 : CL_COMPLETE), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &last),
            c.fails ? CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST : CL_SUCCESS);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  if (c.fails)
    EXPECT_LT(executionStatus(last), CL_COMPLETE);
  else
    EXPECT_EQ(executionStatus(last), CL_COMPLETE);

  LcgRounds expected(kRounds);
  for (size_t i = 0; i < launches; ++i) {
    std::vector<int> result = cl->read<int>(outs[i], c.items + kSlack);
    for (size_t item = 0; item < result.size(); ++item) {
      int value = !c.fails && item < c.items
                      ? static_cast<int>(expected(static_cast<uint32_t>(item)))
                      : kPattern;
      ASSERT_EQ(result[item], value) << "launch " << i << ", item " << item;
    }
  }

  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(last), CL_SUCCESS);
  for (cl_mem out : outs)
    clReleaseMemObject(out);
  clReleaseCommandQueue(queue);
}

// The events behind split launches go once they have ended, whether the caller released
// the launch's event before it failed or completed, or never had one. Every event holds
// its queue, so a fresh queue's references count them.
TEST_F(SplitLaunchLeakTest, PiecesAreReleasedOnceEnded) {
  cl_command_queue queue = newQueue(false);
  ASSERT_EQ(queueReferences(queue), 1u);
  cl_mem outs[] = {cl->buffer(std::vector<int>(kGroup + 1, kPattern)),
                   cl->buffer(std::vector<int>(kGroup + 1, kPattern))};
  cl_int status = CL_SUCCESS;
  std::vector<cl_event> gates;
  constexpr int kRepeats = 25;
  for (int i = 0; i < kRepeats; ++i)
    for (cl_int gateStatus : {-1, CL_COMPLETE}) {
      cl_event gate = clCreateUserEvent(cl->context, &status);
      ASSERT_EQ(status, CL_SUCCESS);
      // Two launches of two pieces each, into buffers of their own: one without an
      // event, one whose event the caller releases before the gate is set. (The
      // runtime cannot fail a launch whose event the caller let go of once a later
      // command writes the same buffer, in one piece or in several.)
      cl_event launched = nullptr, last = nullptr;
      ASSERT_EQ(launch(queue, kernels[0], kGroup + 1, outs[0], {gate}, nullptr), CL_SUCCESS);
      ASSERT_EQ(launch(queue, kernels[0], kGroup + 1, outs[1], {gate}, &launched),
                CL_SUCCESS);
      ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &launched, &last), CL_SUCCESS);
      ASSERT_EQ(clReleaseEvent(launched), CL_SUCCESS);
      ASSERT_EQ(clSetUserEventStatus(gate, gateStatus), CL_SUCCESS);
      clWaitForEvents(1, &last);
      ASSERT_EQ(clReleaseEvent(last), CL_SUCCESS);
      gates.push_back(gate);
    }
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  // Pieces still running at the stand-in's last call go at its next that releases an
  // event.
  for (cl_event gate : gates)
    ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  // A buffer holds the event of the last command that wrote it.
  for (cl_mem out : outs)
    clReleaseMemObject(out);
  // The queue holds its last command's event, and the runtime's workers drop their
  // references just after the commands end; the bound only keeps a leak from hanging
  // the test (each leaked launch would leave one piece's event, 100 in all).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queueReferences(queue) > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_LE(queueReferences(queue), 2u);
  clReleaseCommandQueue(queue);
}

// Launches in one piece and markers whose events the caller released before their wait
// list failed, with later commands writing the same buffer: every one ends failed and
// the process goes on (the runtime alone would destroy such an event while failing it).
TEST_F(SplitLaunchLeakTest, ReleasedEventsOfUniformLaunchesFailCleanly) {
  cl_command_queue queue = newQueue(false);
  cl_mem out = cl->buffer(std::vector<int>(kGroup + kSlack, kPattern));
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl->context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event first = nullptr, marker = nullptr, second = nullptr, last = nullptr;
  ASSERT_EQ(launch(queue, kernels[0], kGroup, out, {gate}, &first), CL_SUCCESS);
  ASSERT_EQ(clEnqueueMarkerWithWaitList(queue, 1, &first, &marker), CL_SUCCESS);
  ASSERT_EQ(launch(queue, kernels[1], kGroup, out, {marker}, &second), CL_SUCCESS);
  ASSERT_EQ(launch(queue, kernels[0], kGroup, out, {second}, &last), CL_SUCCESS);
  for (cl_event released : {first, marker, second})
    ASSERT_EQ(clReleaseEvent(released), CL_SUCCESS);
  ASSERT_EQ(clSetUserEventStatus(gate, -1), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &last), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(cl->read<int>(out, kGroup + kSlack), std::vector<int>(kGroup + kSlack, kPattern));
  ASSERT_EQ(clReleaseEvent(last), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(gate), CL_SUCCESS);
  clReleaseMemObject(out);
  clReleaseCommandQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LaunchWaitListTest, ::testing::ValuesIn(allCases()),
                         caseName);

}  // namespace
