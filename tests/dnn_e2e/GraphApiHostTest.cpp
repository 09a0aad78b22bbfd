// Graph creation and enqueue checks that need no device: requests that are refused
// before anything is compiled, failure while lowering, and graphs of no outputs.
#include <gtest/gtest.h>

#include "graphforge.h"
#include "ksxtenra.h"

namespace {

class GraphApiHost : public ::testing::Test {
protected:
  void SetUp() override {
    int status = 0;
    context = ksxtenraContextCreate(nullptr, nullptr, 0, &status);
    ASSERT_NE(context, nullptr);
    ksxtenraDescriptor desc{};
    desc.ndims = 1;
    desc.type = KSXTENRA_TYPE_F32;
    desc.dims[0] = 16;
    input = ksxtenraInputCreate(&desc, &status);
    copy = ksxtenraTensorFromInput(input, &status);
    fixed = ksxtenraFixedTensorCreate(&desc, sizeof data, data, &status);
    sum = ksxtenraNodeAddBinary(copy, fixed, KSXTENRA_BINARY_ADD, &status);
    ASSERT_NE(sum, nullptr);
  }
  void TearDown() override {
    ksxtenraTensorDestroy(sum);
    ksxtenraTensorDestroy(fixed);
    ksxtenraTensorDestroy(copy);
    ksxtenraInputDestroy(input);
    ksxtenraContextDestroy(context);
  }

  float data[16] = {};
  ksxtenraContext *context = nullptr;
  ksxtenraTensor *input = nullptr, *copy = nullptr, *fixed = nullptr, *sum = nullptr;
};

TEST_F(GraphApiHost, RefusedRequestsGiveInvalidValueAndNoGraph) {
  ksxtenraTensor *none = nullptr;
  struct Case {
    const char *name;
    ksxtenraContext *context;
    uint32_t count;
    ksxtenraTensor **outputs;
  } cases[] = {
      {"no context", nullptr, 1, &sum},
      {"no output array", context, 1, nullptr},
      {"an output that is a graph input", context, 1, &input},
      {"an output that is a fixed tensor", context, 1, &fixed},
      {"an output that is none", context, 1, &none},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    EXPECT_EQ(ksxtenraGraphCreate(c.context, c.count, c.outputs, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
  }
  int status = 0;
  EXPECT_EQ(genKSXTENRAGraph(nullptr, 1, &sum, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_VALUE);
  EXPECT_EQ(genKSXTENRAGraph(context, 1, nullptr, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_VALUE);
}

TEST_F(GraphApiHost, OutputThatCannotBeLoweredFailsAfterEarlierOutputsWereLowered) {
  // The first output lowers to nodes; the second is none. Everything made for the
  // first is dropped (the sanitizer build checks that nothing leaks).
  ksxtenraTensor *outputs[2] = {sum, nullptr};
  int status = 0;
  EXPECT_EQ(genKSXTENRAGraph(context, 2, outputs, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_VALUE);
}

TEST_F(GraphApiHost, GraphOfNoOutputsIsEmptyAndDestroysCleanly) {
  int status = -1;
  KernelGraph *graph = genKSXTENRAGraph(context, 0, nullptr, &status);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(graph->outputCount, 0u);
  EXPECT_EQ(graph->kernelCount, 0u);
  // Nothing to launch and no completion event asked for: nothing reaches OpenCL.
  EXPECT_EQ(ksxtenraGraphEnqueue(nullptr, graph, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ksxtenraGraphDestroy(graph), 0);
  graphDestroy(nullptr);
  EXPECT_EQ(ksxtenraGraphDestroy(nullptr), 0);
}

TEST_F(GraphApiHost, EnqueueOfNoGraphReturnsInvalidValueAndClearsDone) {
  cl_event done = reinterpret_cast<cl_event>(uintptr_t(0x1234));
  EXPECT_EQ(ksxtenraGraphEnqueue(nullptr, nullptr, nullptr, nullptr, nullptr, &done),
            CL_INVALID_VALUE);
  EXPECT_EQ(done, nullptr);
}

} // namespace
