// Per-node compilation against the device: a kernel module that the emitter got
// wrong fails the node with a status before the driver sees it, and the records
// already built for its producers are released with the session.
//
// The emitter is made to get one node wrong by wrapping KernelBuilder::SetupModules
// at link time (-Wl,--wrap): the wrapper runs the real emission and then spoils the
// module of the chosen node, as an emitter fault would.

#include <gtest/gtest.h>

#include "codegen/KernelBuilder.h"
#include "codegen/codegen_nodes.h"
#include "codegen/verify_module.h"
#include "device_context_fixture.h"
#include "driver/CompileNode.h"
#include "ksxocl_testing.h"

namespace {
const UopNode *spoiledNode = nullptr; ///< the node whose kernel module is spoiled
} // namespace

#define SETUP_MODULES _ZN13KernelBuilder12SetupModulesEP7UopNodeP13_cl_device_idm
#define WRAPPED(prefix, name) WRAPPED_(prefix, name)
#define WRAPPED_(prefix, name) prefix##name

extern "C" int WRAPPED(__real_, SETUP_MODULES)(KernelBuilder *, UopNode *, cl_device_id, uint64_t);

extern "C" int WRAPPED(__wrap_, SETUP_MODULES)(KernelBuilder *kb, UopNode *node,
                                               cl_device_id device, uint64_t offset) {
  int status = WRAPPED(__real_, SETUP_MODULES)(kb, node, device, offset);
  if (status == 0 && node == spoiledNode)
    StoreThroughMistypedPointer(*kb->functions[0]);
  return status;
}

namespace {

using CompileNodeOnDevice = DeviceContextTest;

TEST_F(CompileNodeOnDevice, InvalidModuleFailsTheNodeAndLeavesNothing) {
  NodeFactory f;
  // A valid producer (built first) read by the consumer whose module is spoiled.
  UopNode *producer = f.Unary(KSXTENRA_UNARY_NEGATE, f.Input(DT_F32, {64}));
  producer->materialized = true;
  UopNode *root = NodeFactory::Root(f.Unary(KSXTENRA_UNARY_EXP, producer));
  spoiledNode = root;

  CompileSession session;
  session.context = &context;
  session.outputCount = 1;
  int status = CL_SUCCESS;
  testing::internal::CaptureStderr();
  KernelNode *record = CompileNode(session, root, &status, true, 0);
  std::string said = testing::internal::GetCapturedStderr();
  spoiledNode = nullptr;
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(status, KERNEL_STATUS_UNSUPPORTED);
  EXPECT_NE(said.find("\"1 Main\" is not valid IR"), std::string::npos) << said;
  EXPECT_EQ(session.nodeToRecord.count(root), 0u);
  ASSERT_EQ(session.nodeToRecord.count(producer), 1u);
  DiscardSession(session);

  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.programs.created, 1u) << "only the producer's module reaches the driver";
  EXPECT_EQ(counts.programs.created, counts.programs.released);
  EXPECT_EQ(counts.kernels.created, counts.kernels.released);
  EXPECT_EQ(counts.mem_objects.created, counts.mem_objects.released);
}

} // namespace
