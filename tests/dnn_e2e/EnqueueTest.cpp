// Enqueue behaviour: repeated runs and rebinding, ordering behind the caller's
// event, profiling queues, and the statuses of calls that cannot run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "DeviceFixture.h"

namespace {

// Runs small graphs through ksxtenraGraphEnqueue on OpenCL queues and compares buffers, events and
// status codes with what the host expects. The first fixture builds one graph, x + k over 256
// floats, and a poisoned output buffer. A typical test binds a buffer to the input, enqueues,
// waits, and then looks for exact sums or for the untouched poison. The second fixture walks from
// a graph's outputs back to the kernel records that feed them and compares the profiling
// timestamps of their events. Events and queues that a test obtains itself are released in that
// test.
constexpr size_t kCount = 256;

// One graph serves a whole test, so repeated runs exercise the same KernelGraph with other
// bindings, queues and output buffers.
class Enqueue : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
    for (size_t i = 0; i < kCount; ++i) {
      // These values and their sums are exact in single precision, so results can be compared with
      // ==. The sums are 1.5 * i for a and -i for b: at i = 3 they are 4.5 and -3, which tells the
      // two inputs apart. Index 0 gives 0 for both.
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

  // The write is blocking (CL_TRUE), so the local vector may go out of scope on return. No sum can
  // equal -777: a + k lies in 0 to 382.5 and b + k in -255 to 0. An ASSERT that fails here ends
  // the helper, not the calling test.
  void Poison(cl_mem buffer) {
    std::vector<float> poison(kCount, -777.0f);
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, kCount * 4, poison.data(), 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
  }

  // x is the host copy of whatever buffer was bound for the run. The comparison is exact and stops
  // at the first wrong index, which it prints.
  void ExpectSum(cl_mem buffer, const std::vector<float> &x) {
    std::vector<float> result = ReadAs<float>(buffer, kCount);
    for (size_t i = 0; i < kCount; ++i)
      ASSERT_EQ(result[i], x[i] + k[i]) << i;
  }

  // Has meaning only for a buffer that went through Poison first and has had no successful run
  // since.
  void ExpectUntouched(cl_mem buffer) {
    std::vector<float> result = ReadAs<float>(buffer, kCount);
    for (size_t i = 0; i < kCount; ++i)
      ASSERT_EQ(result[i], -777.0f) << i;
  }

  // k is kept as a member because ExpectSum adds it again on the host after SetUp has returned.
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
  // Adds the same input to the same descriptor again, and the later buffer has to win. A run that
  // still read bufA would give 4.5 at index 3 instead of -3.
  ASSERT_EQ(ksxtenraBindingAdd(binding, input, bufB), 0);
  ASSERT_EQ(Run(graph, binding, {second}), 0);
  ExpectSum(second, b);
  ExpectSum(out, a); // the first run's output is left alone
}

TEST_F(Enqueue, GraphWaitsForTheCallersEvent) {
  cl_int status = CL_SUCCESS;
  // A user event stays incomplete until the host sets its status, so the test decides when the
  // graph may start.
  cl_event gate = clCreateUserEvent(clContext, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event done = nullptr;
  ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, Bind({{input, bufA}}), &out, gate, &done), 0);
  ASSERT_NE(done, nullptr);
  // Pushes the commands to the device. Without the flush they could simply sit in the queue during
  // the sleep, and the check below would pass even if the gate were ignored.
  clFlush(queue);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // CL_COMPLETE is 0, the queued, submitted and running states are positive, and errors are
  // negative. The check therefore rejects a run that has failed as well as one that has finished.
  EXPECT_GT(ExecutionStatus(done), CL_COMPLETE)
      << "the graph ran before the caller's event completed";

  ASSERT_EQ(clSetUserEventStatus(gate, CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  ExpectSum(out, a);
  clReleaseEvent(done);
  clReleaseEvent(gate);
}

// A failed wait event fails the run whatever negative status it was given: the
// done event ends negative, waiting for it says a waited-for event failed, and the
// output keeps its bytes.
TEST_F(Enqueue, AFailedWaitEventFailsTheRunAndLeavesTheOutput) {
  for (const cl_int failure : {-1, -5}) {
    SCOPED_TRACE(testing::Message() << "wait event set to " << failure);
    // Poisoned on each pass, so the second failure value is also checked against known bytes.
    Poison(out);
    cl_int status = CL_SUCCESS;
    cl_event gate = clCreateUserEvent(clContext, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_event done = nullptr;
    ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, Bind({{input, bufA}}), &out, gate, &done), 0);
    ASSERT_NE(done, nullptr);
    // Time for a kernel that did not wait to write the output.
    clFlush(queue);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // OpenCL accepts CL_COMPLETE or a negative value here, and a negative value terminates the
    // commands waiting on the event. The gate has to be set before the wait below, which would
    // otherwise block forever.
    ASSERT_EQ(clSetUserEventStatus(gate, failure), CL_SUCCESS);
    EXPECT_EQ(clWaitForEvents(1, &done), CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST);
    EXPECT_LT(ExecutionStatus(done), 0);
    ExpectUntouched(out);
    clReleaseEvent(done);
    clReleaseEvent(gate);
  }
}

TEST_F(Enqueue, ProfilingOnAProfilingQueueStillComputesTheGraph) {
  // The hint object lives to the end of the test body, so the last run, on the fixture's own
  // queue, is still made under it.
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
  // Drains the queue before it is released and before the output is read through the fixture's
  // other queue.
  clFinish(profiling);
  clReleaseCommandQueue(profiling);
  ExpectSum(out, a);
  // The profiled run writes its kernel graph with each kernel's time.
  std::ifstream dump("profile_graph.dot");
  std::stringstream text;
  text << dump.rdbuf();
  // rfind with position 0 can match only at the start, so this is a prefix test. The checks on the
  // text do not abort the test, so the file is removed even when they fail.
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
  // Differs from the empty binding: here the input has an entry, but its buffer is null. Both must
  // give CL_INVALID_KERNEL_ARGS.
  ksxtenraBindingDescriptor *boundToNone = Bind({});
  ASSERT_EQ(ksxtenraBindingAdd(boundToNone, input, nullptr), 0);
  // Its address is a valid one-element output array holding a null buffer, as opposed to the case
  // that passes no array.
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
  // Each case spoils one argument and keeps the others valid, so the expected status does not
  // depend on the order in which arguments are checked.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cl_event done = reinterpret_cast<cl_event>(uintptr_t(0x1234)); // must be overwritten
    EXPECT_EQ(ksxtenraGraphEnqueue(queue, c.graph, c.binding, c.outputs, nullptr, &done),
              c.status);
    EXPECT_EQ(done, nullptr);
    // The same call without an event pointer must return the same status and must not write
    // through the null pointer.
    EXPECT_EQ(ksxtenraGraphEnqueue(queue, c.graph, c.binding, c.outputs, nullptr, nullptr),
              c.status);
  }
  // Lets anything that was enqueued in spite of the error status finish, so that a stray write
  // would show up in the check below.
  clFinish(queue);
  ExpectUntouched(out);
}

TEST_F(Enqueue, GraphWithoutOutputsGivesACompletedMarker) {
  KernelGraph *none = Create({});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->outputCount, 0u);
  EXPECT_EQ(none->kernelCount, 0u);
  cl_event done = nullptr;
  // An event is requested although there is no kernel to supply one, and the null output array is
  // accepted because the graph has no outputs.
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

// The kernel times "ProfileGraph" records: each kernel is profiled as one kernel launch
// (also when the driver runs it in pieces: 1000 items are no whole number of groups),
// in order after its producers, within the span of the graph's enqueue.
class ProfileGraph : public DeviceTest {
protected:
  // Timestamps are in nanoseconds. EXPECT is used because a fatal ASSERT cannot appear in a
  // function that returns a value; after a failed query the initial 0 is returned.
  static cl_ulong Time(cl_event event, cl_profiling_info name) {
    cl_ulong value = 0;
    EXPECT_EQ(clGetEventProfilingInfo(event, name, sizeof value, &value, nullptr), CL_SUCCESS);
    return value;
  }

  // The kernel records behind the outputs, producers included.
  static std::set<const KernelNode *> Records(const KernelGraph *graph) {
    // Doubles as the result and the visited set. A record reached along two paths, such as a
    // producer with two consumers, fails the second insert and is not expanded again.
    std::set<const KernelNode *> seen;
    std::vector<const KernelNode *> pending(graph->outputs, graph->outputs + graph->outputCount);
    while (!pending.empty()) {
      const KernelNode *record = pending.back();
      pending.pop_back();
      if (!seen.insert(record).second)
        continue;
      for (const KernelNode *producer : Producers(record))
        pending.push_back(producer);
    }
    return seen;
  }

  // Both argument kinds store a pointer to another KernelNode as an integer in argValues. A
  // producer that fills two arguments is listed twice, which the callers tolerate.
  static std::vector<const KernelNode *> Producers(const KernelNode *record) {
    std::vector<const KernelNode *> producers;
    for (uint32_t j = 0; j < record->argCount; ++j)
      if (record->argKinds[j] == KERNEL_ARG_PRODUCER || record->argKinds[j] == KERNEL_ARG_DEPENDENCY)
        producers.push_back(reinterpret_cast<const KernelNode *>(uintptr_t(record->argValues[j])));
    return producers;
  }
};

TEST_F(ProfileGraph, KernelTimesAreOrderedAndInsideTheGraphs) {
  constexpr size_t n = 1000;
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {n});
  std::vector<float> k(n, 1.5f), x(n);
  // x runs from 0 to 0.999, so x * k is never negative and the square root is real. At x = 0, s is
  // 0, t is 1 and u is -1 / 1.5, about -0.667.
  for (size_t i = 0; i < n; ++i)
    x[i] = 0.001f * float(i);
  ksxtenraTensor *input = Input(desc);
  ksxtenraTensor *fixed = Fixed(desc, k.data());
  // s has two consumers, and t is both an output and an operand of u.
  ksxtenraTensor *s =
      Unary(Binary(FromInput(input), fixed, KSXTENRA_BINARY_MUL), KSXTENRA_UNARY_SQRT);
  ksxtenraTensor *t = Unary(Binary(s, s, KSXTENRA_BINARY_ADD), KSXTENRA_UNARY_EXP);
  ksxtenraTensor *u = Binary(Binary(s, t, KSXTENRA_BINARY_SUB), fixed, KSXTENRA_BINARY_DIV);
  // The order fixes the buffers: outs[0] receives u and outs[1] receives t.
  KernelGraph *graph = Create({u, t});
  ASSERT_NE(graph, nullptr);
  ASSERT_GE(graph->kernelCount, 2u);

  cl_int status = CL_SUCCESS;
  cl_command_queue profiling =
      clCreateCommandQueue(clContext, device, CL_QUEUE_PROFILING_ENABLE, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem outs[2] = {Buffer(n * 4), Buffer(n * 4)};
  ksxtenraBindingDescriptor *binding = Bind({{input, Buffer(x.data(), n * 4)}});
  // The graph's span on the in-order queue: from a marker before its first kernel to a
  // marker after its last. In between, what ksxtenraGraphEnqueue does under the hint.
  cl_event before = nullptr, after = nullptr;
  ASSERT_EQ(clEnqueueMarkerWithWaitList(profiling, 0, nullptr, &before), CL_SUCCESS);
  // One zeroed slot per kernel, indexed by kernelIndex. A null event means that the kernel has not
  // been launched.
  std::vector<ksxtenraEventSlot> slots(graph->kernelCount);
  for (uint32_t i = 0; i < graph->outputCount; ++i) {
    // Launching u also launches the producers it needs, which may include t. A filled slot then
    // keeps t from being launched a second time.
    if (slots[graph->outputs[i]->kernelIndex].event == nullptr) {
      ASSERT_EQ(ksxtenraEnqueueKernelRecord(profiling, graph->outputs[i], binding, outs, nullptr,
                                            1, slots.data()),
                0);
    }
  }
  ASSERT_EQ(clEnqueueMarkerWithWaitList(profiling, 0, nullptr, &after), CL_SUCCESS);
  // The queue is in order, so once the last marker is complete the kernels before it are too, and
  // their profiling data can be queried.
  ASSERT_EQ(clWaitForEvents(1, &after), CL_SUCCESS);
  const cl_ulong graphStart = Time(before, CL_PROFILING_COMMAND_END);
  const cl_ulong graphEnd = Time(after, CL_PROFILING_COMMAND_START);

  unsigned kernels = 0;
  for (const KernelNode *record : Records(graph)) {
    // Records without a kernel launch nothing and have no event to time.
    if (record->kernel == nullptr)
      continue;
    ++kernels;
    SCOPED_TRACE(record->description);
    const ksxtenraEventSlot &slot = slots[record->kernelIndex];
    ASSERT_NE(slot.event, nullptr);
    cl_command_type type = 0;
    ASSERT_EQ(clGetEventInfo(slot.event, CL_EVENT_COMMAND_TYPE, sizeof type, &type, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(type, cl_command_type(CL_COMMAND_NDRANGE_KERNEL));
    cl_ulong queued = Time(slot.event, CL_PROFILING_COMMAND_QUEUED);
    cl_ulong submitted = Time(slot.event, CL_PROFILING_COMMAND_SUBMIT);
    cl_ulong start = Time(slot.event, CL_PROFILING_COMMAND_START);
    cl_ulong end = Time(slot.event, CL_PROFILING_COMMAND_END);
    EXPECT_LE(queued, submitted);
    EXPECT_LE(submitted, start);
    EXPECT_LT(start, end);
    EXPECT_LE(graphStart, start);
    EXPECT_LE(end, graphEnd);
    EXPECT_GT(slot.timeMs, 0.0f);
    // Nanoseconds divided by 1e6 are milliseconds: 250000 gives 0.25. The subtraction is done on
    // integers first, because large timestamps converted to float would lose the difference.
    EXPECT_EQ(slot.timeMs, float(end - start) / 1e6f);
    for (const KernelNode *producer : Producers(record)) {
      if (producer->kernel != nullptr) {
        EXPECT_LE(Time(slots[producer->kernelIndex].event, CL_PROFILING_COMMAND_END), start)
            << "after " << producer->description;
      }
    }
  }
  // Keeps the loop from passing without having checked kernels that depend on each other.
  EXPECT_GE(kernels, 2u);

  for (ksxtenraEventSlot &slot : slots)
    if (slot.event != nullptr)
      clReleaseEvent(slot.event);
  clReleaseEvent(before);
  clReleaseEvent(after);
  clReleaseCommandQueue(profiling);

  std::vector<float> gotU = ReadAs<float>(outs[0], n), gotT = ReadAs<float>(outs[1], n);
  for (size_t i = 0; i < n; ++i) {
    // The reference is computed in double from the same float inputs. t is at least 1 and s - t is
    // below zero for these inputs, so neither relative tolerance shrinks to nothing.
    double sRef = std::sqrt(double(x[i]) * k[i]);
    double tRef = std::exp(sRef + sRef);
    double uRef = (sRef - tRef) / k[i];
    ASSERT_NEAR(gotT[i], tRef, 1e-5 * std::fabs(tRef)) << i;
    ASSERT_NEAR(gotU[i], uRef, 1e-5 * std::fabs(uRef)) << i;
  }
}

} // namespace
