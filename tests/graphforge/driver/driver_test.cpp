// Per-node compilation helpers that need no device: program build options and the
// kernel description text.
#include <string>

#include <gtest/gtest.h>

#include "driver/CompileNode.h"
#include "model/UopNode.h"

namespace {

TEST(KernelBuildOptions, UniformWorkGroupsOnlyWhenEveryGlobalSizeDividesEvenly) {
  const std::string base = "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000";
  const std::string uniform = base + " -cl-uniform-work-group-size";
  struct Case {
    size_t global[3];
    size_t local[3];
    bool uniform;
  } cases[] = {
      {{64, 1, 1}, {32, 1, 1}, true},
      {{40, 1, 1}, {32, 1, 1}, false},
      {{64, 3, 1}, {32, 2, 1}, false},
      {{64, 4, 7}, {32, 2, 7}, true},
      {{0, 0, 0}, {0, 0, 0}, true},  // a local size of 0 divides a global size of 0
      {{32, 1, 1}, {0, 1, 1}, false}, // ... and nothing else
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.global[0]) + "/" + std::to_string(c.local[0]));
    EXPECT_EQ(KernelBuildOptions(c.global, c.local), c.uniform ? uniform : base);
  }
}

TEST(DescribeKernel, ListsHeadFusedNodesAndWorkSizes) {
  UopNode nodes[2] = {};
  nodes[0].kind = UOP_UNARY;
  nodes[0].params.unary.op = UNARY_OP_SQRT;
  nodes[0].layout = MakeLayout(DT_F32, {4, 25});
  nodes[1].kind = UOP_BINARY;
  nodes[1].params.binary.op = BINARY_OP_ADD;
  nodes[1].layout = MakeLayout(DT_F16, {100});
  UopNode *fused[2] = {&nodes[0], &nodes[1]};
  const size_t global[3] = {128, 1, 1}, local[3] = {32, 1, 1};
  // Without a kernel the register lines are left out.
  EXPECT_EQ(DescribeKernel("3 Main", fused, 2, global, local, nullptr, nullptr),
            "3 Main\nsqrt size: 4x25\ntype: f32\nadd size: 100\ntype: f16\n"
            "Global: <128,1,1>\nLocal: <32,1,1>\n");
}

} // namespace
