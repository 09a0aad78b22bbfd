// What the generated FFT and half-precision product builtins look like in a
// kernel module declared the way kernels declare them: private bodies with
// their parameter and loop names, the barriers with both memory fences, no
// float constant that is really an integer pattern, and vector accesses to
// A, B and C aligned to one element.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include "builtin_generator.h"
#include "builtins/BuiltinGenerators.h"

using namespace llvm;

namespace {

// Each test builds a fresh LLVM module holding one kernel that calls a builtin, runs
// MaterializeBuiltins on it and inspects the function found under the builtin's name. Params
// supplies the signature, Generate makes the call and returns the function, and the first test
// walks its instructions against a table of expectations. Types come from the fixture's
// GeneratorModule, so a test module must be created in that object's context and given its data
// layout before Generate runs. Nothing here executes a builtin.
struct Expected {
  const char *builtin;
  // Compared from argument 0 upward. A list shorter than the signature leaves the trailing
  // arguments unchecked, as in the Seq row, which names 5 of 12.
  std::vector<const char *> params; ///< names of the parameters the body names
  std::vector<const char *> loops;
  // Barrier calls present in the body, not executions: one inside a loop counts once.
  unsigned barriers;
};

class GeneratedBuiltinsIR : public ::testing::Test {
protected:
  Type *Ptr(Type *element, unsigned space) { return PointerType::get(element, space); }

  /// The parameter list the kernels declare for `builtin`.
  std::vector<Type *> Params(StringRef builtin) {
    Type *i32 = m.I32(), *f32 = m.F32(), *f16 = Type::getHalfTy(m.context);
    Type *pair = FixedVectorType::get(i32, 2);
    // Address spaces follow the OpenCL numbering: 0 private, 1 global, 2 constant, 3 local.
    Type *g = Ptr(f32, 1), *table = Ptr(i32, 2), *h = Ptr(f16, 1);
    if (builtin == "__TSL_TiledFFTR2C7X7")
      return {g, g, i32, table, table, table, table, i32, i32};
    if (builtin == "__TSL_TiledIFFTC2R7X7")
      return {g, g, i32, i32, i32, table, table};
    if (builtin == "__TSL_TiledFFTR2C11X11")
      return {g, g, i32, Ptr(f32, 3), table, table, table, table, i32, i32, i32, i32, table};
    if (builtin == "__TSL_TiledIFFTC2R11X11")
      return {g, g, i32, Ptr(f32, 3), i32, i32, table, table, i32, i32, table};
    // The prefix covers both the _Vec and _Seq forms, which share one signature.
    if (builtin.startswith("__TSL_MatMul16_Real_Part1"))
      return {h, h, h, i32, i32, i32, i32, i32, i32, Ptr(pair, 3), i32, Ptr(pair, 0)};
    if (builtin.startswith("__TSL_MatMul16_Real_Part2"))
      return {h, h, Ptr(pair, 0), i32, i32, i32, i32, Ptr(pair, 3), i32};
    // Any name not matched above gets the StoreResult signature, so a builtin with other
    // parameters needs its own branch.
    return {h, Ptr(f16, 0), i32, i32, i32, f16, f16};
  }

  /// A kernel calling `builtin` with undefined arguments, materialised.
  Function *Generate(Module &module, const char *builtin) {
    std::vector<Type *> params = Params(builtin);
    auto *type = FunctionType::get(Type::getVoidTy(m.context), params, false);
    auto *kernelType = FunctionType::get(Type::getVoidTy(m.context), {}, false);
    Function *kernel = Function::Create(kernelType, GlobalValue::ExternalLinkage, " ", module);
    IRBuilder<> ir(BasicBlock::Create(m.context, "KERNEL_ENTRY", kernel));
    std::vector<Value *> args;
    // Undefined values are enough because the call is never run; only the argument types matter.
    for (Type *param : params)
      args.push_back(UndefValue::get(param));
    // The call gives the declaration a use, without which it would not be filled.
    ir.CreateCall(module.getOrInsertFunction(builtin, type), args);
    ir.CreateRetVoid();
    // Starts as true so that the check below proves the pass cleared it.
    bool failed = true;
    EXPECT_TRUE(MaterializeBuiltins(module, &failed));
    EXPECT_FALSE(failed);
    return module.getFunction(builtin);
  }

  // Supplies the context and data layout the test modules share. As a fixture member it outlives
  // modules local to a test body.
  GeneratorModule m;
};

// Matches a prefix, since LLVM may append a number to a block name already taken. Including "Body"
// keeps "L1" from matching "L1FixupBody".
bool HasLoop(Function &f, StringRef loop) {
  for (BasicBlock &block : f)
    if (block.getName().startswith((loop + "Body").str()))
      return true;
  return false;
}

/// A float constant that is NaN or subnormal: an integer pattern read as float.
bool SuspiciousFloat(Constant *constant) {
  // Small integers such as 7 read as subnormals and -1 reads as NaN. Zero passes, having the same
  // bits in both types.
  if (auto *fp = dyn_cast<ConstantFP>(constant))
    return fp->getValueAPF().isNaN() || fp->getValueAPF().isDenormal();
  if (auto *vector = dyn_cast<ConstantDataVector>(constant)) {
    if (!vector->getElementType()->isFloatingPointTy())
      return false;
    for (unsigned i = 0; i < vector->getNumElements(); ++i)
      if (SuspiciousFloat(vector->getElementAsConstant(i)))
        return true;
  }
  // Integers, undefined values and called functions are constants too and end up here.
  return false;
}

TEST_F(GeneratedBuiltinsIR, PrivateBodiesWithTheirNamesBarriersAndConstants) {
  const Expected cases[] = {
      {"__TSL_TiledFFTR2C7X7",
       {"sTimeDomInput", "sFreqDomOutput", "sOutStride", "sStartX", "sStartY", "sClampXArray",
        "sClampYArray", "sImageHt", "sImageWd"},
       {"LoadDim0", "LoadDim1", "L0", "L1", "L4", "L5", "L6"},
       0},
      {"__TSL_TiledIFFTC2R7X7",
       {"sFreqDomOutput", "sTimeDomInput", "sInStride", "sResImageHt", "sResImageWd",
        "sImageColOffset", "sImageRowOffset"},
       {"L0", "L1", "L2", "L1Fixup", "L2Fixup", "L3", "L4", "L5", "L6"},
       0},
      {"__TSL_TiledFFTR2C11X11",
       {"sTimeDomInput", "sFreqDomOutput", "sOutStride", "sSharedArray", "sStartX", "sStartY",
        "sClampXArray", "sClampYArray", "sImageHt", "sImageWd", "sNumTilesX", "sNumTilesY",
        "sFirstOutputIndexArray"},
       {"Load", "Copy", "store_result"},
       3},
      {"__TSL_TiledIFFTC2R11X11",
       {"sFreqDomInput", "sTimeDomOutput", "sInStride", "sSharedArray", "sResImageHt",
        "sResImageWd", "sImageRowOffset", "sImageColOffset", "sNumTilesX", "sNumTilesY",
        "sFirstElementIndexArray"},
       {"Load", "Copy", "store"},
       4},
      // Part1: the loop's two, the one before it and the one closing it.
      {"__TSL_MatMul16_Real_Part1_Vec",
       {"a", "b", "c", "height", "commonDim", "width", "strideA", "strideB", "strideC", "cache4",
        "WGSIZE", "psTempResult"},
       {"L0", "VecMAD"},
       4},
      {"__TSL_MatMul16_Real_Part1_Seq", {"a", "b", "c", "height", "commonDim"}, {"L0", "VecMAD"}, 4},
      {"__TSL_MatMul16_Real_Part2_Last1MAD",
       {"a", "b", "temp", "height", "commonDim", "strideA", "strideB", "cache4", "WGSIZE"},
       {"VecMAD"},
       2},
      {"__TSL_MatMul16_Real_Part2_Last2MAD", {"a", "b", "temp"}, {"VecMAD"}, 2},
      {"__TSL_MatMul16_Real_Part2_Last3MAD", {"a", "b", "temp"}, {"VecMAD"}, 2},
      {"__TSL_MatMul16_Real_StoreResult", {"c", "tempResult", "height", "strideC", "WGSIZE"}, {}, 0},
  };
  for (const Expected &e : cases) {
    SCOPED_TRACE(e.builtin);
    // A new module per row keeps the lookup by name from finding a body generated for an earlier
    // row.
    Module module("  main", m.context);
    module.setDataLayout(m.module->getDataLayout());
    Function *f = Generate(module, e.builtin);
    // Stops the whole test, later rows included, before a null function is dereferenced.
    ASSERT_TRUE(f && !f->isDeclaration());
    EXPECT_TRUE(f->hasPrivateLinkage());
    EXPECT_TRUE(VerifyFunction(*f).empty()) << VerifyFunction(*f);
    for (unsigned i = 0; i < e.params.size(); ++i)
      EXPECT_EQ(f->getArg(i)->getName(), e.params[i]) << i;
    for (const char *loop : e.loops)
      EXPECT_TRUE(HasLoop(*f, loop)) << loop;

    unsigned barriers = 0;
    bool halves = StringRef(e.builtin).startswith("__TSL_MatMul16");
    for (BasicBlock &block : *f)
      for (Instruction &inst : block) {
        if (auto *call = dyn_cast<CallInst>(&inst)) {
          Function *callee = call->getCalledFunction();
          // The callee is null for an indirect call. The name is the mangled form of
          // barrier(uint).
          if (callee && callee->getName() == "_Z7barrierj") {
            ++barriers;
            // 3 is the local fence flag, 1, combined with the global one, 2.
            EXPECT_EQ(cast<ConstantInt>(call->getArgOperand(0))->getZExtValue(), 3u);
          }
        }
        for (Value *operand : inst.operands()) {
          if (auto *constant = dyn_cast<Constant>(operand)) {
            EXPECT_FALSE(SuspiciousFloat(constant));
          }
        }
        // Vector accesses of A, B and C in global memory: rows start wherever
        // K or N puts them.
        if (!halves)
          continue;
        if (auto *load = dyn_cast<LoadInst>(&inst)) {
          // One half is 2 bytes. With a stride of 5, row 1 starts at byte 10, which the natural
          // 8-byte alignment of a four-half vector would not allow.
          if (load->getPointerAddressSpace() == 1 && load->getType()->isVectorTy()) {
            EXPECT_EQ(load->getAlign().value(), 2u);
          }
          // The accumulator, read as 16 halves.
          if (load->getPointerAddressSpace() == 0 &&
              load->getType()->getPrimitiveSizeInBits() > 64) {
            // The 64-bit limit leaves out loads of a single i32 pair, while 16 halves take 256
            // bits.
            EXPECT_EQ(load->getAlign().value(), 2u);
          }
        }
        if (auto *store = dyn_cast<StoreInst>(&inst)) {
          // Scalar stores need no exception, as a single half is also aligned to 2.
          if (store->getPointerAddressSpace() == 1) {
            EXPECT_EQ(store->getAlign().value(), 2u);
          }
        }
      }
    EXPECT_EQ(barriers, e.barriers);
  }
}

TEST_F(GeneratedBuiltinsIR, EachKernelModuleCarriesItsOwnCopy) {
  Module first("  main", m.context), second("  main", m.context);
  for (Module *module : {&first, &second})
    module->setDataLayout(m.module->getDataLayout());
  Function *a = Generate(first, "__TSL_TiledFFTR2C11X11");
  Function *b = Generate(second, "__TSL_TiledFFTR2C11X11");
  ASSERT_TRUE(a && b);
  // Both modules share one context, so differing pointers show that the second request did not
  // return the first module's function.
  EXPECT_NE(a, b);
  // Checked after both runs, so filling the second module must also leave the first one's body in
  // place.
  EXPECT_FALSE(a->isDeclaration());
  EXPECT_FALSE(b->isDeclaration());
}

} // namespace
