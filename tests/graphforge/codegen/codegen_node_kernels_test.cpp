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
#include "lowering/ConvolutionSizes.h"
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

// ---- Tiled FFT kernels ----------------------------------------------------------

// The tiled FFT roots with 4 tiles per row and 2 per column, and an image width
// distinct from its height, so that every argument shows its place.
UopNode *HandMadeTiledFft(NodeFactory &f, bool inverse, uint32_t tile, uint64_t planes) {
  if (inverse) {
    UopNode *root = f.TiledIfft(tile, planes);
    root->params.ifft.tilesX = 4;
    root->params.ifft.tilesY = 2;
    root->params.ifft.imageW += 2;
    return root;
  }
  UopNode *root = f.TiledFft(tile, planes);
  root->params.fft.tilesX = 4;
  root->params.fft.tilesY = 2;
  root->params.fft.imageW += 2;
  return root;
}

uint64_t IntArgument(const llvm::CallInst *call, unsigned i) {
  auto *value = llvm::dyn_cast<llvm::ConstantInt>(call->getArgOperand(i));
  return value ? value->getZExtValue() : ~0ull;
}

bool IsGlobalFloatPointer(const llvm::Value *value) {
  auto *type = llvm::dyn_cast<llvm::PointerType>(value->getType());
  return type && type->getAddressSpace() == 1 &&
         type->getNonOpaquePointerElementType()->isFloatTy();
}

// Each fft and ifft kernel calls its generated builtin once with both spectrum
// and image as global float pointers, the image extents and the tile counts in
// the places the builtins read them (tiles per row where the builtin reads
// "sNumTilesX": the hand-made nodes have 4 tiles per row and 2 per column), the
// work-group array sized by the planes per work-group, and the work sizes of
// its tile form. The builtin's body is generated into the module and private.
TEST(NodeKernels, TiledFftKernels) {
  struct Case {
    const char *builtin;
    bool inverse;
    uint32_t tile;
    uint64_t planes;
    unsigned imageHArg, imageWArg, tilesXArg, tilesYArg; // tilesXArg 0: not passed
    const char *shared;
    uint64_t sharedCount;
    uint64_t global[3], local[3];
  } cases[] = {
      {"__TSL_TiledFFTR2C7X7", false, 7, 40, 7, 8, 0, 0, nullptr, 0, {3, 3, 40}, {1, 1, 32}},
      {"__TSL_TiledFFTR2C7X7", false, 7, 3, 7, 8, 0, 0, nullptr, 0, {3, 3, 3}, {1, 1, 3}},
      {"__TSL_TiledIFFTC2R7X7", true, 7, 8, 3, 4, 0, 0, nullptr, 0, {3, 3, 8}, {1, 1, 8}},
      {"__TSL_TiledFFTR2C11X11", false, 11, 3, 8, 9, 10, 11, "psFFTSharedArray", 121,
       {11, 16, 3}, {11, 1, 1}},
      {"__TSL_TiledFFTR2C11X11", false, 11, 2, 8, 9, 10, 11, "psFFTSharedArray", 242,
       {11, 16, 2}, {11, 1, 2}},
      {"__TSL_TiledIFFTC2R11X11", true, 11, 4, 4, 5, 8, 9, "psIFFTSharedArray", 242,
       {11, 16, 4}, {11, 1, 2}},
      {"__TSL_TiledIFFTC2R11X11", true, 11, 3, 4, 5, 8, 9, "psIFFTSharedArray", 242,
       {11, 16, 3}, {11, 1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " over " + std::to_string(c.planes) + " planes");
    NodeFactory f;
    UopNode *root = HandMadeTiledFft(f, c.inverse, c.tile, c.planes);
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(root, nullptr, 0), 0);
    ExpectValidModule(*kb.modules[0]);
    auto calls = CallsOf(kb, c.builtin);
    ASSERT_EQ(calls.size(), 1u) << DumpModule(*kb.modules[0]);
    const llvm::CallInst *call = calls[0];
    const llvm::Function *body = call->getCalledFunction();
    EXPECT_FALSE(body->isDeclaration());
    EXPECT_TRUE(body->hasPrivateLinkage());
    EXPECT_TRUE(IsGlobalFloatPointer(call->getArgOperand(0)));
    EXPECT_TRUE(IsGlobalFloatPointer(call->getArgOperand(1)));
    EXPECT_EQ(IntArgument(call, 2),
              c.inverse ? root->params.ifft.pairCount : root->params.fft.pairCount);
    EXPECT_EQ(IntArgument(call, c.imageHArg), c.tile == 11 ? 27u : 13u);
    EXPECT_EQ(IntArgument(call, c.imageWArg), c.tile == 11 ? 29u : 15u);
    if (c.tilesXArg) {
      EXPECT_EQ(IntArgument(call, c.tilesXArg), 4u) << "tiles per row";
      EXPECT_EQ(IntArgument(call, c.tilesYArg), 2u) << "tiles per column";
      const llvm::GlobalVariable *shared = kb.modules[0]->getGlobalVariable(c.shared, true);
      ASSERT_NE(shared, nullptr);
      EXPECT_EQ(shared->getType()->getAddressSpace(), 3u);
      EXPECT_EQ(shared->getValueType()->getArrayNumElements(), c.sharedCount);
    }
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(kb.globalSize[0][d], c.global[d]) << d;
      EXPECT_EQ(kb.localSize[0][d], c.local[d]) << d;
    }
  }
}

// An ifft that writes a part of a join writes at its offset in the join's buffer.
TEST(NodeKernels, TiledIfftWritesAtTheOutputOffset) {
  NodeFactory f;
  UopNode *root = f.TiledIfft(7, 2);
  KernelBuilder kb;
  ASSERT_EQ(kb.SetupModules(root, nullptr, 338), 0);
  auto calls = CallsOf(kb, "__TSL_TiledIFFTC2R7X7");
  ASSERT_EQ(calls.size(), 1u);
  auto *out = llvm::dyn_cast<llvm::GetElementPtrInst>(calls[0]->getArgOperand(1));
  ASSERT_NE(out, nullptr) << DumpModule(*kb.modules[0]);
  EXPECT_EQ(out->getPointerOperand(), kb.functions[0]->getArg(1));
  auto *offset = llvm::dyn_cast<llvm::ConstantInt>(out->getOperand(1));
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(offset->getZExtValue(), 338u);
}

// Only f32 images reach the tiled FFT kernels (the forward's masks are valid at
// single precision only); the filter's transform, which has no tables, is folded
// on the host and has no kernel; the builtins take one table for rows and columns.
TEST(NodeKernels, TiledFftRootsWithoutKernel) {
  const FftTableSet &other = FftTablesFor(27);
  struct Case {
    const char *what;
    UopNode *(*build)(NodeFactory &f, const FftTableSet &other);
  } cases[] = {
      {"f16 fft", [](NodeFactory &f, const FftTableSet &) { return f.TiledFft(7, 3, DT_F16); }},
      {"f16 ifft", [](NodeFactory &f, const FftTableSet &) { return f.TiledIfft(11, 3, DT_F16); }},
      {"fft without tables", [](NodeFactory &f, const FftTableSet &) {
         UopNode *fft = f.TiledFft(7, 3);
         fft->params.fft.startTable[0] = fft->params.fft.startTable[1] = nullptr;
         fft->params.fft.clampTable[0] = fft->params.fft.clampTable[1] = nullptr;
         return fft;
       }},
      {"fft of 9x9 tiles", [](NodeFactory &f, const FftTableSet &) {
         UopNode *fft = f.TiledFft(7, 3);
         fft->params.fft.tileH = fft->params.fft.tileW = 9;
         return fft;
       }},
      {"fft with other column masks", [](NodeFactory &f, const FftTableSet &o) {
         UopNode *fft = f.TiledFft(11, 3);
         fft->params.fft.clampTable[1] = o.outIndexTable;
         return fft;
       }},
      {"ifft with other column offsets", [](NodeFactory &f, const FftTableSet &o) {
         UopNode *ifft = f.TiledIfft(11, 3);
         ifft->params.ifft.outIndexTable[1] = o.clampTable;
         return ifft;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NodeFactory f;
    KernelBuilder kb;
    EXPECT_EQ(kb.SetupModules(c.build(f, other), nullptr, 0), KERNEL_STATUS_UNSUPPORTED);
    EXPECT_EQ(kb.modules[0], nullptr);
  }
}

// ---- Half-precision products ----------------------------------------------------

// A half product's main kernel picks its generated steps by K (odd K: the step that
// reads A by elements), accumulates in eight pairs of ints shared through a
// work-group cache of int pairs, stores with the half store, and carries its own
// private copy of every generated step.
TEST(NodeKernels, HalfProductMainKernel) {
  struct Case {
    uint64_t K;
    std::vector<const char *> steps;
  } cases[] = {
      {64, {"__TSL_MatMul16_Real_Part1_Vec"}},
      {65, {"__TSL_MatMul16_Real_Part1_Seq", "__TSL_MatMul16_Real_Part2_Last1MAD"}},
      {6, {"__TSL_MatMul16_Real_Part1_Vec", "__TSL_MatMul16_Real_Part2_Last2MAD"}},
      {3, {"__TSL_MatMul16_Real_Part2_Last3MAD"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("K " + std::to_string(c.K));
    NodeFactory f;
    UopNode *p = f.Binary(9, f.Input(DT_F16, {33, c.K}), f.Input(DT_F16, {c.K, 64}));
    p->layout = MakeLayout(DT_F16, {33, 64});
    KernelBuilder kb;
    ASSERT_EQ(kb.SetupModules(NodeFactory::Root(p), nullptr, 0), 0);
    ASSERT_EQ(kb.kernelCount, 1u);
    ExpectValidModule(*kb.modules[0]);
    std::vector<std::string> called;
    for (const llvm::Instruction &i : llvm::instructions(*kb.functions[0]))
      if (auto *call = llvm::dyn_cast<llvm::CallInst>(&i))
        if (call->getCalledFunction()->getName().startswith("__TSL_MatMul")) {
          called.push_back(call->getCalledFunction()->getName().str());
          EXPECT_TRUE(call->getCalledFunction()->hasPrivateLinkage()) << called.back();
        }
    std::vector<std::string> expected(c.steps.begin(), c.steps.end());
    expected.push_back("__TSL_MatMul16_Real_StoreResult");
    EXPECT_EQ(called, expected);
    llvm::Type *pair = llvm::FixedVectorType::get(llvm::Type::getInt32Ty(*kb.context), 2);
    const llvm::GlobalVariable *cache = kb.modules[0]->getGlobalVariable("pfCache4", true);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getValueType(), llvm::ArrayType::get(pair, 32));
    unsigned accumulators = 0;
    for (const llvm::Instruction &i : kb.functions[0]->getEntryBlock())
      if (auto *alloca = llvm::dyn_cast<llvm::AllocaInst>(&i))
        accumulators += alloca->getAllocatedType() == llvm::ArrayType::get(pair, 8);
    EXPECT_EQ(accumulators, 1u);
  }
}

// Lowering, the expansion kernel and the product's store follow one rule for
// whether the positions are padded to whole blocks: half data pads unless the
// positions fill whole blocks; single precision only where its rule says so.
TEST(NodeKernels, ColumnExpansionPaddingFollowsOneRule) {
  struct Case {
    int32_t type;
    uint64_t side, c;
    bool padded;
  } cases[] = {
      {DT_F16, 16, 3, false}, // 256 positions
      {DT_F16, 20, 2, true},  // 400
      {DT_F16, 12, 78, true}, // 144, 702-long columns
      {DT_F32, 20, 2, false},
      {DT_F32, 12, 78, true},
  };
  for (const Case &c : cases) {
    const uint64_t positions = c.side * c.side, length = c.c * 9;
    SCOPED_TRACE((c.type == DT_F16 ? "f16, " : "f32, ") + std::to_string(positions) + " positions");
    EXPECT_EQ(TakesAlignedColumns(c.type, positions, length), c.padded);
    const uint64_t columns = c.padded ? positions / 32 * 32 + 32 : positions;
    NodeFactory f;
    UopNode *conv = f.Make(UOP_CONVOLUTION, c.type, {length, columns});
    conv->inputs[0] = f.Input(c.type, {1, c.c, c.side, c.side});
    ConvParams &params = conv->params.conv;
    params.filterDims[0] = 8;
    params.filterDims[1] = c.c;
    params.filterDims[2] = params.filterDims[3] = 3;
    params.stride[0] = params.stride[1] = params.pad[0] = params.pad[1] = 1;
    conv->materialized = true;
    UopNode *p = f.Binary(9, f.Input(c.type, {8, length}), conv);
    p->layout = MakeLayout(c.type, {8, columns});
    EXPECT_EQ(p->NeedsAlignedColumns(), c.padded);
    KernelBuilder expansion;
    ASSERT_EQ(expansion.SetupModules(NodeFactory::Root(conv), nullptr, 0), 0);
    EXPECT_EQ(CallsOf(expansion, "__TSL_Tensor2AlignedColVectors").size(), c.padded ? 1u : 0u);
    KernelBuilder product;
    ASSERT_EQ(product.SetupModules(NodeFactory::Root(p), nullptr, 0), 0);
    ExpectValidModule(*product.modules[0]);
    // The main kernel's padded block stores only the positions it holds, by the
    // stripe store.
    EXPECT_EQ(CallsOf(product, "__TSL_MatMul_Stripe_StoreResult_Real").size(), c.padded ? 1u : 0u);
  }
}

} // namespace
