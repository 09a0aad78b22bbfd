// Kernels whose root does not fuse: the builtin each kind calls, its start value
// or table arguments, and the work sizes.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/raw_ostream.h>

#include "codegen/KernelBuilder.h"
#include "codegen_nodes.h"
#include "verify_module.h"

namespace {

std::string DumpModule(const llvm::Module &module) {
  std::string text;
  llvm::raw_string_ostream out(text);
  module.print(out, nullptr);
  return out.str();
}

void ExpectValidModule(const llvm::Module &module) { EXPECT_EQ(Verify(module), ""); }

// The calls of kernel 0, by callee name.
std::vector<const llvm::CallInst *> CallsOf(const KernelBuilder &kb, const std::string &name) {
  std::vector<const llvm::CallInst *> calls;
  for (const llvm::Instruction &i : llvm::instructions(*kb.functions[0]))
    if (auto *call = llvm::dyn_cast<llvm::CallInst>(&i))
      if (call->getCalledFunction() && call->getCalledFunction()->getName() == name)
        calls.push_back(call);
  return calls;
}

// Max starts from the lowest value of the type and min from the highest: for
// unsigned types 0 and all ones, not the signed patterns.
TEST(NodeKernels, PoolingStartValues) {
  llvm::LLVMContext context;
  struct Case {
    int32_t type, op;
    uint64_t bits;
  } cases[] = {
      {DT_U8, 0, 0},          {DT_U8, 3, 0xff},          {DT_U16, 0, 0},
      {DT_U16, 3, 0xffff},    {DT_U32, 0, 0},            {DT_U32, 3, 0xffffffffu},
      {DT_I8, 0, 0x80},       {DT_I8, 3, 0x7f},          {DT_I16, 0, 0x8000},
      {DT_I16, 3, 0x7fff},    {DT_I32, 0, 0x80000000u},  {DT_I32, 3, 0x7fffffff},
      {DT_I16, 2, 0},
  };
  for (const Case &c : cases) {
    auto *value = llvm::dyn_cast<llvm::ConstantInt>(PoolingStartValue(context, c.type, c.op));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->getZExtValue(), c.bits) << "type " << c.type << " op " << c.op;
  }
  auto *maxF32 = llvm::dyn_cast<llvm::ConstantFP>(PoolingStartValue(context, DT_F32, 0));
  ASSERT_NE(maxF32, nullptr);
  EXPECT_EQ(maxF32->getValueAPF().convertToFloat(), -FLT_MAX);
  auto *minF16 = llvm::dyn_cast<llvm::ConstantFP>(PoolingStartValue(context, DT_F16, 3));
  ASSERT_NE(minF16, nullptr);
  EXPECT_TRUE(minF16->getType()->isHalfTy());
  EXPECT_EQ(minF16->getValueAPF().convertToDouble(), 65504.0);
}

// Unsigned pooling is declared with unsigned element pointers in the mangled name.
TEST(NodeKernels, PoolingDeclaresItsMangledName) {
  NodeFactory f;
  UopNode *p = f.Make(UOP_POOLING, DT_U8, {1, 2, 2, 2});
  p->inputs[0] = f.Input(DT_U8, {1, 2, 4, 4});
  for (int d = 0; d < 4; ++d)
    p->params.pooling.window[d] = p->params.pooling.stride[d] = d < 2 ? 1 : 2;
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(NodeFactory::Root(p), nullptr, 0), 0);
  ExpectValidModule(*kb.modules[0]);
  EXPECT_EQ(CallsOf(kb, "_Z19__TSL_MaxPoolTensorPU8CLglobalhPU8CLglobalhPU10CLconstantiPU10CLconstanti"
                      "PU10CLconstantiPU10CLconstantiPU10CLconstantiiiiiiicc").size(), 1u)
      << DumpModule(*kb.modules[0]);
  EXPECT_EQ(kb.globalSize[0][0], 8u);
}

// Column expansion picks the aligned form for 729 positions of 1200-long columns,
// with 736 as the rounded count, and the plain form for 55 x 55 positions.
TEST(NodeKernels, ColumnExpansionFormAndRoundedCount) {
  struct Case {
    uint64_t c, h, k, stride, pad;
    const char *builtin;
    uint32_t rounded;
  } cases[] = {{48, 31, 5, 1, 0, "__TSL_Tensor2AlignedColVectors", 736}, // 27 x 27, 48 x 25
               {3, 227, 11, 4, 0, "__TSL_Tensor2ColVectors", 3040}};         // 55 x 55, 3 x 121
  for (const Case &c : cases) {
    SCOPED_TRACE(c.builtin);
    NodeFactory f;
    const uint64_t o = (c.h + 2 * c.pad - c.k) / c.stride + 1;
    UopNode *conv = f.Make(UOP_CONVOLUTION, DT_F32, {c.c * c.k * c.k, o * o});
    conv->inputs[0] = f.Input(DT_F32, {1, c.c, c.h, c.h});
    conv->params.conv.filterDims[0] = 8;
    conv->params.conv.filterDims[1] = c.c;
    conv->params.conv.filterDims[2] = conv->params.conv.filterDims[3] = c.k;
    conv->params.conv.stride[0] = conv->params.conv.stride[1] = c.stride;
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(NodeFactory::Root(conv), nullptr, 0), 0);
    ExpectValidModule(*kb.modules[0]);
    auto calls = CallsOf(kb, c.builtin);
    ASSERT_EQ(calls.size(), 1u) << DumpModule(*kb.modules[0]);
    EXPECT_EQ(llvm::cast<llvm::ConstantInt>(calls[0]->getArgOperand(12))->getZExtValue(), c.rounded);
    EXPECT_EQ(kb.globalSize[0][1], c.c * c.k * c.k);
  }
}

// A join whose offset is the first operand's extent, stride 0, calls the append form.
TEST(NodeKernels, JoinBuiltinByOffsetAndStride) {
  struct Case {
    uint64_t a, b, offset, stride;
    const char *builtin;
  } cases[] = {{4, 3, 4, 0, "__TSL_TensorJoinAppend"},
               {2, 5, 0, 0, "__TSL_TensorJoinPrepend"},
               {5, 2, 2, 0, "__TSL_TensorJoinStride0"},
               {6, 4, 1, 2, "__TSL_TensorJoin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.builtin);
    NodeFactory f;
    UopNode *a = f.Input(DT_F32, {2, c.a}), *b = f.Input(DT_F32, {2, c.b});
    UopNode *j = f.Make(UOP_JOIN, DT_F32, {2, c.a + c.b});
    j->inputs[0] = a;
    j->inputs[1] = b;
    j->params.join.axis = 1;
    j->params.join.joinOffset = c.offset;
    j->params.join.joinStride = c.stride;
    j->materialized = true;
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(NodeFactory::Root(j), nullptr, 0), 0);
    ExpectValidModule(*kb.modules[0]);
    EXPECT_EQ(CallsOf(kb, c.builtin).size(), 1u) << DumpModule(*kb.modules[0]);
  }
}

// LRN output at half precision calls pow's half form; at single precision the
// plain "_Z3powff".
TEST(NodeKernels, LrnOutputPowByPrecision) {
  for (auto [type, name] : {std::pair<int32_t, const char *>{DT_F16, "_Z3powDhDh"},
                            std::pair<int32_t, const char *>{DT_F32, "_Z3powff"}}) {
    SCOPED_TRACE(name);
    NodeFactory f;
    UopNode *n = f.Make(UOP_LRN_OUTPUT, type, {8});
    n->inputs[0] = f.Input(type, {8});
    n->inputs[1] = f.Input(type, {8});
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(NodeFactory::Root(n), nullptr, 0), 0);
    ExpectValidModule(*kb.modules[0]);
    EXPECT_EQ(CallsOf(kb, name).size(), 1u) << DumpModule(*kb.modules[0]);
  }
}

} // namespace
