// An application that happens to define functions named like the C interface's dot
// writers: graph creation and a profiled enqueue with every dump hint on must not call
// them. The library's own calls bind to its own writers.
#include "DeviceFixture.h"

namespace {

int probeCalls = 0;

} // namespace

extern "C" void ksxtenraDumpTensorDot(FILE *, ksxtenraPtrMap *, const ksxtenraTensor *) {
  ++probeCalls;
}

extern "C" void ksxtenraWriteKernelGraphDot(const KernelGraph *, const char *, uint32_t,
                                            ksxtenraEventSlot *) {
  ++probeCalls;
}

namespace {

TEST_F(DeviceTest, ApplicationFunctionsNamedLikeTheDotWritersAreNotCalled) {
  ScopedHint dump("DumpTensorGraph", "1");
  ScopedHint profile("ProfileGraph", "1");
  RecreateContext();
  ASSERT_EQ(context->dumpTensorGraph, 1u);
  ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {8});
  std::vector<float> x = {0, 1, -2, 3, -4, 5, -6, 7};
  ksxtenraTensor *input = Input(desc);
  KernelGraph *graph = Create({Unary(FromInput(input), KSXTENRA_UNARY_NEGATE)});
  ASSERT_NE(graph, nullptr);

  cl_int status = CL_SUCCESS;
  cl_command_queue profiling =
      clCreateCommandQueue(clContext, device, CL_QUEUE_PROFILING_ENABLE, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem in = Buffer(x.data(), x.size() * 4), out = Buffer(x.size() * 4);
  ASSERT_EQ(ksxtenraGraphEnqueue(profiling, graph, Bind({{input, in}}), &out, nullptr, nullptr),
            0);
  ASSERT_EQ(clFinish(profiling), CL_SUCCESS);
  clReleaseCommandQueue(profiling);

  EXPECT_EQ(probeCalls, 0);
  std::vector<float> result = ReadAs<float>(out, x.size());
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(result[i], -x[i]) << i;
}

} // namespace
