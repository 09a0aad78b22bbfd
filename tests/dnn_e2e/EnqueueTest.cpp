// Enqueue behaviour: repeated runs and rebinding, ordering behind the caller's
// event, profiling queues, and the statuses of calls that cannot run.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "DeviceFixture.h"

namespace {

constexpr size_t kCount = 256;

class Enqueue : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
    for (size_t i = 0; i < kCount; ++i) {
      k[i] = float(i);
      a[i] = 0.5f * float(i);
      b[i] = -2.0f * float(i);
    }
    input = Input(desc);
    graph = Create({Binary(FromInput(input), Fixed(desc, k.data()), KSXTENRA_BINARY_ADD)});
    ASSERT_NE(graph, nullptr);
    bufA = Buffer(a.data(), kCount * 4);
    bufB = Buffer(b.data(), kCount * 4);
    out = Buffer(kCount * 4);
    Poison(out);
  }

  void Poison(cl_mem buffer) {
    std::vector<float> poison(kCount, -777.0f);
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, kCount * 4, poison.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
  }

  void ExpectSum(cl_mem buffer, const std::vector<float> &x) {
    std::vector<float> result = ReadAs<float>(buffer, kCount);
    for (size_t i = 0; i < kCount; ++i)
      ASSERT_EQ(result[i], x[i] + k[i]) << i;
  }

  void ExpectUntouched(cl_mem buffer) {
    std::vector<float> result = ReadAs<float>(buffer, kCount);
    for (size_t i = 0; i < kCount; ++i)
      ASSERT_EQ(result[i], -777.0f) << i;
  }

  std::vector<float> k = std::vector<float>(kCount), a = std::vector<float>(kCount),
                     b = std::vector<float>(kCount);
  ksxtenraTensor *input = nullptr;
  KernelGraph *graph = nullptr;
  cl_mem bufA = nullptr, bufB = nullptr, out = nullptr;
};

TEST_F(Enqueue, SecondRunAfterRebindingReadsTheNewBuffer) {
  ksxtenraBindingDescriptor *binding = Bind({{input, bufA}});
  ASSERT_EQ(Run(graph, binding, {out}), 0);
  ExpectSum(out, a);
  cl_mem second = Buffer(kCount * 4);
  ASSERT_EQ(ksxtenraBindingAdd(binding, input, bufB), 0);
  ASSERT_EQ(Run(graph, binding, {second}), 0);
  ExpectSum(second, b);
  ExpectSum(out, a); // the first run's output is left alone
}

TEST_F(Enqueue, GraphWaitsForTheCallersEvent) {
  cl_int status = CL_SUCCESS;
  cl_event gate = clCreateUserEvent(clContext, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event done = nullptr;
  ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, Bind({{input, bufA}}), &out, gate, &done), 0);
  ASSERT_NE(done, nullptr);
  clFlush(queue);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  cl_int state = CL_COMPLETE;
  ASSERT_EQ(clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr),
            CL_SUCCESS);
  EXPECT_GT(state, CL_COMPLETE) << "the graph ran before the caller's event completed";

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  ExpectSum(out, a);
  clReleaseEvent(done);
  clReleaseEvent(gate);
}

TEST_F(Enqueue, ProfilingOnAProfilingQueueStillComputesTheGraph) {
  ScopedHint profile("ProfileGraph", "1");
  cl_int status = CL_SUCCESS;
  cl_command_queue profiling =
      clCreateCommandQueue(clContext, device, CL_QUEUE_PROFILING_ENABLE, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event done = nullptr;
  EXPECT_EQ(ksxtenraGraphEnqueue(profiling, graph, Bind({{input, bufA}}), &out, nullptr, &done), 0);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  clReleaseEvent(done);
  clFinish(profiling);
  clReleaseCommandQueue(profiling);
  ExpectSum(out, a);
  // The profiled run writes its kernel graph with each kernel's time.
  std::ifstream dump("profile_graph.dot");
  std::stringstream text;
  text << dump.rdbuf();
  EXPECT_EQ(text.str().rfind("digraph tenra_graph{\n", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("\nTime="), std::string::npos) << text.str();
  std::remove("profile_graph.dot");

  // The hint on a queue without profiling changes nothing.
  cl_mem second = Buffer(kCount * 4);
  EXPECT_EQ(Run(graph, Bind({{input, bufB}}), {second}), 0);
  ExpectSum(second, b);
}

TEST_F(Enqueue, CallsThatCannotRunReturnAStatusAndNoEvent) {
  ksxtenraBindingDescriptor *bound = Bind({{input, bufA}});
  ksxtenraBindingDescriptor *empty = Bind({});
  ksxtenraBindingDescriptor *boundToNone = Bind({});
  ASSERT_EQ(ksxtenraBindingAdd(boundToNone, input, nullptr), 0);
  cl_mem noBuffer = nullptr;
  struct Case {
    const char *name;
    KernelGraph *graph;
    ksxtenraBindingDescriptor *binding;
    cl_mem *outputs;
    int status;
  } cases[] = {
      {"no graph", nullptr, bound, &out, CL_INVALID_VALUE},
      {"no output array", graph, bound, nullptr, CL_INVALID_MEM_OBJECT},
      {"no output buffer", graph, bound, &noBuffer, CL_INVALID_MEM_OBJECT},
      {"no binding", graph, nullptr, &out, CL_INVALID_KERNEL_ARGS},
      {"input not bound", graph, empty, &out, CL_INVALID_KERNEL_ARGS},
      {"input bound to none", graph, boundToNone, &out, CL_INVALID_KERNEL_ARGS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cl_event done = reinterpret_cast<cl_event>(uintptr_t(0x1234)); // must be overwritten
    EXPECT_EQ(ksxtenraGraphEnqueue(queue, c.graph, c.binding, c.outputs, nullptr, &done),
              c.status);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(ksxtenraGraphEnqueue(queue, c.graph, c.binding, c.outputs, nullptr, nullptr),
              c.status);
  }
  clFinish(queue);
  ExpectUntouched(out);
}

TEST_F(Enqueue, GraphWithoutOutputsGivesACompletedMarker) {
  KernelGraph *none = Create({});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->outputCount, 0u);
  EXPECT_EQ(none->kernelCount, 0u);
  cl_event done = nullptr;
  ASSERT_EQ(ksxtenraGraphEnqueue(queue, none, Bind({}), nullptr, nullptr, &done), 0);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  clReleaseEvent(done);

  // The completion marker's own failure is the call's status, with no event.
  done = reinterpret_cast<cl_event>(uintptr_t(0x1234));
  EXPECT_EQ(ksxtenraGraphEnqueue(nullptr, none, Bind({}), nullptr, nullptr, &done),
            CL_INVALID_COMMAND_QUEUE);
  EXPECT_EQ(done, nullptr);
}

} // namespace
