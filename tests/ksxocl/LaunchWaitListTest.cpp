// A launch whose wait list holds an event that fails (a user event set to a negative
// status) fails as the runtime fails a single launch, at every size: in one piece, in
// pieces and in larger work-groups. Its event ends with a negative status, nothing of
// it or of what waits for it runs, and no event is left behind. When the event in the
// wait list completes instead, the launch runs with the right values.
#include "ClSession.h"
#include "PackageModule.h"
#include "WorkGroupGrowth.h"
#include "ksxocl_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

cl_int executionStatus(cl_event event) {
  cl_int status = CL_COMPLETE;
  EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
                           nullptr),
            CL_SUCCESS);
  return status;
}

cl_uint contextReferences(cl_context context) {
  cl_uint count = 0;
  EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count,
                             nullptr),
            CL_SUCCESS);
  return count;
}

class LaunchWaitListTest : public ::testing::TestWithParam<Case> {
protected:
  // One session and the two kernels for all cases: the runtime compiles a kernel for
  // each work-group size once.
  static void SetUpTestSuite() {
    cl = std::make_unique<ClSession>();
    if (!cl->ok())
      return;
    cl_int status = CL_SUCCESS;
    outOfOrder = clCreateCommandQueueWithProperties(
        cl->context, cl->device,
        std::vector<cl_queue_properties>{CL_QUEUE_PROPERTIES,
                                         CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, 0}
            .data(),
        &status);
    for (bool barrier : {true, false}) {
      PackageModule m(" ", {intType, intType});
      m.storeLcgRoundsAtItsIndex();
      if (barrier)
        m.builder().CreateCall(m.builtin("_Z7barrierj", m.builder().getVoidTy(), {m.i32()}),
                               {m.builder().getInt32(1)});
      Built built = cl->buildBinary(m.finish(false), kPackageOptions);
      programs.push_back(built.program);
      if (built.buildStatus == CL_SUCCESS)
        kernels.push_back(clCreateKernel(built.program, " ", &status));
    }
    rounds = cl->buffer(std::vector<int>{static_cast<int>(kRounds)});
  }

  static void TearDownTestSuite() {
    clReleaseMemObject(rounds);
    for (cl_kernel kernel : kernels)
      clReleaseKernel(kernel);
    for (cl_program program : programs)
      clReleaseProgram(program);
    kernels.clear();
    programs.clear();
    if (outOfOrder)
      clReleaseCommandQueue(outOfOrder);
    cl.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(cl->ok());
    ASSERT_NE(outOfOrder, nullptr);
    ASSERT_EQ(kernels.size(), 2u);
    kernel = kernels[GetParam().kernel == Kernel::KeepsGroups ? 0 : 1];
    ASSERT_NE(kernel, nullptr);
  }

  // The launch of GetParam().items work-items in groups of kGroup into `out`.
  cl_int launch(cl_command_queue queue, cl_mem out, std::vector<cl_event> waitList,
                cl_event *event) {
    cl_int status = setBufferArgs(kernel, {out, rounds});
    if (status != CL_SUCCESS)
      return status;
    size_t global = GetParam().items, local = kGroup;
    return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local,
                                  static_cast<cl_uint>(waitList.size()), waitList.data(),
                                  event);
  }

  static std::unique_ptr<ClSession> cl;
  static cl_command_queue outOfOrder;
  static std::vector<cl_program> programs;
  static std::vector<cl_kernel> kernels;  // keeps groups, may grow groups
  static cl_mem rounds;
  cl_kernel kernel = nullptr;
};

std::unique_ptr<ClSession> LaunchWaitListTest::cl;
cl_command_queue LaunchWaitListTest::outOfOrder = nullptr;
std::vector<cl_program> LaunchWaitListTest::programs;
std::vector<cl_kernel> LaunchWaitListTest::kernels;
cl_mem LaunchWaitListTest::rounds = nullptr;

TEST_P(LaunchWaitListTest, FailedWaitListReachesTheLaunchAndItsDependents) {
  const Case &c = GetParam();
  size_t global = c.items, local = kGroup;
  if (c.kernel == Kernel::MayGrowGroups && c.items >= kGroup * 4096) {
    ASSERT_TRUE(growsGroups(*cl, kernel, 1, &global, &local))
        << "the launch keeps its groups on this device";
  }

  const cl_uint contextsBefore = contextReferences(cl->context);
  ksxocl_reset_object_counts();
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(cl->context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // `last` is what the caller waits for and the one event it holds.
  const size_t launches = c.form == Form::Chained ? 2 : c.form == Form::Diamond ? 3 : 1;
  std::vector<cl_mem> outs;
  for (size_t i = 0; i < launches; ++i)
    outs.push_back(cl->buffer(std::vector<int>(c.items + kSlack, kPattern)));
  cl_event last = nullptr;
  cl_command_queue queue = c.form == Form::Diamond ? outOfOrder : cl->queue;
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
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.events.created, counts.events.released);
  // Every event the runtime made for the launches, the caller's and those behind them,
  // holds the context until it is gone.
  EXPECT_EQ(contextReferences(cl->context), contextsBefore);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LaunchWaitListTest, ::testing::ValuesIn(allCases()),
                         caseName);

}  // namespace
