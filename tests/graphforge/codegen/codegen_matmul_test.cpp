// Matrix-product kernels as modules: the split into main and stripe kernel, their work
// sizes, a product fused into a chain, and the private accumulator array an addend
// initialises (a flat vector of scalars at the scalars' alignment, zeros past the rows).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include "codegen/KernelBuilder.h"
#include "codegen_nodes.h"
#include "verify_module.h"

using namespace llvm;

namespace {

/// A dense layout of any number of dimensions.
TensorLayout Dense(int32_t type, const std::vector<uint64_t> &dims) {
  TensorLayout layout = MakeLayout(type, {1});
  layout.ndims = int32_t(dims.size());
  for (size_t i = 0; i < dims.size(); ++i)
    layout.dims[i].size = dims[i];
  ComputeStrides(layout);
  return layout;
}

/// matmul([batch..., M, K], [batch..., K, N]) of two inputs of one element type.
UopNode *Product(NodeFactory &f, int32_t type, std::vector<uint64_t> batch, uint64_t M,
                 uint64_t K, uint64_t N) {
  auto dims = [&](uint64_t rows, uint64_t columns) {
    std::vector<uint64_t> d = batch;
    d.push_back(rows);
    d.push_back(columns);
    return d;
  };
  UopNode *a = f.Input(type, {1});
  UopNode *b = f.Input(type, {1});
  a->layout = Dense(type, dims(M, K));
  b->layout = Dense(type, dims(K, N));
  UopNode *p = f.Binary(BINARY_OP_MATMUL, a, b);
  p->layout = Dense(type, dims(M, N));
  return p;
}

std::vector<std::string> CalledBuiltins(const Function *kernel) {
  std::vector<std::string> names;
  for (const Instruction &inst : instructions(kernel))
    if (auto *call = dyn_cast<CallInst>(&inst))
      if (const Function *callee = call->getCalledFunction())
        if (callee->getName().startswith("__TSL_"))
          names.push_back(callee->getName().str());
  return names;
}

struct SplitCase {
  const char *name;
  std::vector<uint64_t> batch;
  uint64_t M, K, N;
  uint32_t kernels;
  uint32_t width[2];
  uint64_t global[2][3];
};

TEST(MatMulKernels, SplitWidthsAndWorkSizes) {
  // Rows are rounded up to whole work-groups of 32; one work item per row of a
  // 32-column block; the matrix-vector form without a device spreads over 32 items.
  const SplitCase cases[] = {
      {"40 columns: main and stripe", {3}, 33, 67, 40, 2, {32, 8}, {{1, 64, 3}, {1, 64, 3}}},
      {"64 columns: main only", {}, 5, 2, 64, 1, {32, 0}, {{2, 32, 1}, {}}},
      {"20 columns: stripe only", {2, 3}, 100, 3, 20, 1, {20, 0}, {{1, 128, 6}, {}}},
      {"one column: matrix-vector", {3}, 1000, 64, 1, 1, {1, 0}, {{992, 1, 3}, {}}},
      {"one column, few rows", {}, 5, 3, 1, 1, {1, 0}, {{32, 1, 1}, {}}},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE(c.name);
    NodeFactory f;
    UopNode *root = NodeFactory::Root(Product(f, DT_F32, c.batch, c.M, c.K, c.N));
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
    ASSERT_EQ(kb.kernelCount, c.kernels);
    for (uint32_t i = 0; i < c.kernels; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Verify(*kb.modules[i]), "");
      EXPECT_EQ(kb.width[i], c.width[i]);
      const bool stripe = c.width[i] != 32;
      EXPECT_EQ(kb.isStripe[i], stripe ? 1 : 0);
      EXPECT_EQ(kb.modules[i]->getModuleIdentifier(), stripe ? "  stripe" : "  main");
      for (int d = 0; d < 3; ++d)
        EXPECT_EQ(kb.globalSize[i][d], c.global[i][d]) << d;
      const uint64_t local[3] = {c.N == 1 ? 32u : 1u, c.N == 1 ? 1u : 32u, 1};
      for (int d = 0; d < 3; ++d)
        EXPECT_EQ(kb.localSize[i][d], local[d]) << d;
    }
  }
}

// A chain over a product of 40 columns is a main kernel looping over 32 columns and
// a stripe kernel looping over 8, both sized like the product.
TEST(MatMulKernels, ProductFusedIntoAChainTakesTheProductsShape) {
  NodeFactory f;
  UopNode *p = Product(f, DT_F32, {}, 33, 67, 40);
  UopNode *root = NodeFactory::Root(f.Unary(4, p));
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
  ASSERT_EQ(kb.kernelCount, 2u);
  EXPECT_EQ(kb.matrixNode, p);
  EXPECT_FALSE(p->materialized);
  EXPECT_EQ(kb.width[0], 32u);
  EXPECT_EQ(kb.width[1], 8u);
  // The product is part of the kernel's code: listed, the kernel is not taken for
  // one that reads its operands element by element.
  EXPECT_EQ((std::vector<UopNode *>(kb.fusedNodes.begin(), kb.fusedNodes.end())),
            (std::vector<UopNode *>{p, root}));
  const uint64_t global[2][3] = {{1, 64, 1}, {1, 64, 1}};
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(Verify(*kb.modules[i]), "");
    for (int d = 0; d < 3; ++d)
      EXPECT_EQ(kb.globalSize[i][d], global[i][d]);
  }
  EXPECT_EQ(CalledBuiltins(kb.functions[0]),
            (std::vector<std::string>{"__TSL_InitAlloca", "__TSL_MatMul32_Real_Part1",
                                      "__TSL_MatMul32_Real_Part2_Last3MAD"}));
  EXPECT_EQ(CalledBuiltins(kb.functions[1]),
            (std::vector<std::string>{"__TSL_InitAlloca", "__TSL_MatMul_Stripe_Real"}));
  // The chain's loop runs over the work item's columns.
  bool loop = false;
  for (const BasicBlock &block : *kb.functions[1])
    loop |= block.getName() == "main_loop_body";
  EXPECT_TRUE(loop);
}

// The addend's row is one flat vector of the element's scalars, loaded and stored with
// a scalar's alignment: a vector of complex vectors would be invalid IR, and a vector's
// own alignment is more than a row that starts at any element has.
TEST(MatMulKernels, AddendRowsAreFlatVectorsAtScalarAlignment) {
  struct Case {
    const char *name;
    int32_t type;
    uint64_t N;
    unsigned lanes;
  } cases[] = {{"f32 main", DT_F32, 64, 32}, {"complex stripe", DT_CMPLX_F32, 20, 40},
               {"i16 stripe", DT_I16, 20, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NodeFactory f;
    UopNode *p = Product(f, c.type, {}, 40, 3, c.N);
    UopNode *addend = f.Input(c.type, {40, c.N});
    UopNode *fmma = f.arena.NewNode();
    fmma->kind = UOP_FMMA;
    fmma->layout = addend->layout;
    fmma->inputs[0] = p->inputs[0];
    fmma->inputs[1] = p->inputs[1];
    fmma->inputs[2] = addend;
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(NodeFactory::Root(fmma), nullptr, 0), 0);
    ASSERT_EQ(Verify(*kb.modules[0]), "");
    const LoadInst *load = nullptr;
    const StoreInst *store = nullptr;
    for (const Instruction &inst : instructions(kb.functions[0])) {
      if (auto *l = dyn_cast<LoadInst>(&inst))
        load = l;
      if (auto *s = dyn_cast<StoreInst>(&inst))
        store = s;
    }
    ASSERT_NE(load, nullptr);
    ASSERT_NE(store, nullptr);
    auto *flat = dyn_cast<FixedVectorType>(load->getType());
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->getNumElements(), c.lanes);
    EXPECT_FALSE(flat->getElementType()->isVectorTy());
    const uint64_t scalar = flat->getElementType()->getPrimitiveSizeInBits() / 8;
    EXPECT_EQ(load->getAlign().value(), scalar);
    EXPECT_EQ(store->getAlign().value(), scalar);
    EXPECT_EQ(store->getValueOperand(), load);
    EXPECT_EQ(load->getParent()->getName(), "init_load");
    // Rows at and past M (the global size rounds them up to 64) start from zeros.
    const auto *branch = cast<BranchInst>(kb.functions[0]->getEntryBlock().getTerminator());
    ASSERT_TRUE(branch->isConditional());
    EXPECT_EQ(branch->getSuccessor(0)->getName(), "init_load");
    EXPECT_EQ(branch->getSuccessor(1)->getName(), "init_zero");
    const auto *compare = cast<ICmpInst>(branch->getCondition());
    EXPECT_EQ(compare->getPredicate(), CmpInst::ICMP_ULT);
    EXPECT_EQ(cast<ConstantInt>(compare->getOperand(1))->getZExtValue(), 40u);
  }
}

} // namespace
