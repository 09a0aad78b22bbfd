// Every OpenCL buffer, kernel and program a graph creates is released exactly once,
// after ksxtenraGraphDestroy and on every failure path of graph creation. The
// driver stand-in counts creations and releases per object type.
#include "DeviceFixture.h"
#include "ksxocl_testing.h"

namespace {

constexpr size_t kCount = 512;

class Release : public DeviceTest {
protected:
  void ExpectBalanced(const char *when) {
    SCOPED_TRACE(when);
    ksxocl_object_counts counts;
    ksxocl_get_object_counts(&counts);
    EXPECT_EQ(counts.mem_objects.created, counts.mem_objects.released);
    EXPECT_EQ(counts.kernels.created, counts.kernels.released);
    EXPECT_EQ(counts.programs.created, counts.programs.released);
    EXPECT_EQ(counts.events.created, counts.events.released);
  }
  unsigned long KernelsCreated() {
    ksxocl_object_counts counts;
    ksxocl_get_object_counts(&counts);
    return counts.kernels.created;
  }
};

TEST_F(Release, DestroyReleasesEveryBufferKernelAndProgramOnce) {
  for (const char *reuse : {"0", "1"}) {
    SCOPED_TRACE(reuse);
    ScopedHint hint("ReuseBuffers", reuse);
    RecreateContext();
    ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
    std::vector<float> k(kCount, 1.5f), x(kCount, 2.0f);
    ksxtenraTensor *input = Input(desc);
    ksxtenraTensor *fixed = Fixed(desc, k.data());
    // s is shared (two consumers) and the fixed tensor is read by two kernels.
    ksxtenraTensor *s = Unary(Binary(FromInput(input), fixed, KSXTENRA_BINARY_MUL),
                              KSXTENRA_UNARY_SQRT);
    ksxtenraTensor *t = Unary(Binary(s, s, KSXTENRA_BINARY_ADD), KSXTENRA_UNARY_EXP);
    ksxtenraTensor *u = Binary(Binary(s, t, KSXTENRA_BINARY_SUB), fixed, KSXTENRA_BINARY_DIV);
    cl_mem in = Buffer(x.data(), kCount * 4), o1 = Buffer(kCount * 4), o2 = Buffer(kCount * 4);
    ksxtenraBindingDescriptor *binding = Bind({{input, in}});

    ksxocl_reset_object_counts();
    std::vector<ksxtenraTensor *> outputs = {u, t};
    int status = -1;
    KernelGraph *graph = ksxtenraGraphCreate(context, 2, outputs.data(), &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(graph, nullptr);
    EXPECT_GE(graph->kernelCount, 3u);
    cl_mem outs[2] = {o1, o2};
    cl_event done = nullptr;
    ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, outs, nullptr, &done), 0);
    ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
    clReleaseEvent(done);
    ASSERT_EQ(ksxtenraGraphEnqueue(queue, graph, binding, outs, nullptr, nullptr), 0);
    clFinish(queue);
    EXPECT_GE(KernelsCreated(), 3u);
    EXPECT_EQ(ksxtenraGraphDestroy(graph), 0);
    ExpectBalanced("after destroy");
  }
}

TEST_F(Release, FailedCreationLeavesNothingBehind) {
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {kCount});
  std::vector<float> k(kCount, 3.0f);
  ksxtenraTensor *x = FromInput(Input(desc));
  ksxtenraTensor *fixed = Fixed(desc, k.data());
  ksxtenraTensor *p = Unary(Binary(x, fixed, KSXTENRA_BINARY_MUL), KSXTENRA_UNARY_SQRT);
  ksxtenraTensor *softmax = Unary(x, KSXTENRA_UNARY_SOFTMAX);
  struct Case {
    const char *name;
    std::vector<ksxtenraTensor *> outputs;
  } cases[] = {
      // The first output compiles (kernel, constant buffer); the second cannot.
      {"a later output fails", {Unary(p, KSXTENRA_UNARY_EXP), softmax}},
      // p (read twice, so a producer of its own) is compiled before the kernel's
      // other argument, which cannot be.
      {"a later producer fails",
       {Binary(p, Binary(p, softmax, KSXTENRA_BINARY_MUL), KSXTENRA_BINARY_ADD)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ksxocl_reset_object_counts();
    int status = 0;
    std::vector<ksxtenraTensor *> outputs = c.outputs;
    EXPECT_EQ(ksxtenraGraphCreate(context, uint32_t(outputs.size()), outputs.data(), &status),
              nullptr);
    EXPECT_NE(status, 0);
    EXPECT_GE(KernelsCreated(), 1u) << "the case must fail after compiling something";
    ExpectBalanced("after the failure");
  }
}

// The empty graph's own shape and its destruction are checked without a device
// (dnn_graph_api_host); here, with one, that it touches no OpenCL object.
TEST_F(Release, GraphWithoutOutputsCreatesNoOpenClObject) {
  ksxocl_reset_object_counts();
  int status = -1;
  KernelGraph *graph = genKSXTENRAGraph(context, 0, nullptr, &status);
  ASSERT_NE(graph, nullptr) << status;
  EXPECT_EQ(status, 0);
  graphDestroy(graph);
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.mem_objects.created + counts.kernels.created + counts.programs.created, 0u);
}

} // namespace
