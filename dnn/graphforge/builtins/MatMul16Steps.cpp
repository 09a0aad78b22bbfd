//===- MatMul16Steps.cpp - The half-precision product builtins -------------===//
//
// A main block of an f16 product is: a first part over K rounded down to a
// multiple of 4 (the even-K form reads A four elements at a time, the odd-K
// form element by element), a second part for the one to three steps left,
// and the store of the 32 sums. Rows at or past the height still stage B and
// meet every barrier, but read no A and change no sums.
//
//===----------------------------------------------------------------------===//

#include "builtins/MatMul16Steps.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "builtins/BuiltinGenerators.h"
#include "builtins/MatMul16Generator.h"

using namespace llvm;

namespace {

template <bool kByElement> class MatMul16RealPart1Generator : public MatMul16Generator {
public:
  using MatMul16Generator::MatMul16Generator;

  void Generate() override {
    ValueRef a = Argument(0, "a"), b = Argument(1, "b");
    Argument(2, "c");
    ValueRef height = Argument(3, "height"), commonDim = Argument(4, "commonDim");
    Argument(5, "width");
    ValueRef strideA = Argument(6, "strideA"), strideB = Argument(7, "strideB");
    Argument(8, "strideC");
    ValueRef cache4 = Argument(9, "cache4"), wgSize = Argument(10, "WGSIZE");
    ValueRef temp = Argument(11, "psTempResult");
    SetupWorkItemIndices(wgSize, strideA, strideB);

    Variable coordA(this, "coordA", ir.getInt32Ty(), true);
    Variable coordB(this, "coordB", ir.getInt32Ty(), true);
    coordA = initCoordA + 0;
    coordB = initCoordB + 0;
    Variable inputA(this, "inputA", Vec4Type(), true);

    BeginIf(globalIDY < height);
    inputA = Load(a[coordA].Address());
    EndIf();
    StageToCache(b[coordB].Address(), cache4);
    Barrier();

    Variable roundedDim(this, "roundedDim", ir.getInt32Ty(), true);
    roundedDim = (commonDim / 4) * 4;
    Variable k = IntVariable("k");
    k = 4;
    // The next four A values and B rows load while the group waits.
    BeginFor(k, roundedDim, 4, "L0");
    BeginIf(globalIDY < height);
    EmitVecMadStep(temp, cache4, inputA, wgSize);
    coordA = coordA + 4;
    inputA = Load(a[coordA].Address());
    EndIf();
    Barrier();
    coordB = coordB + strideB * 4;
    StageToCache(b[coordB].Address(), cache4);
    Barrier();
    EndFor();
    // The device compiler runs the region after a loop of barriers twice for
    // the group's first work-item when the loop does not iterate (K < 8);
    // a barrier closing the loop keeps that region single.
    Barrier();

    BeginIf(globalIDY < height);
    EmitVecMadStep(temp, cache4, inputA, wgSize);
    EndIf();
    Return();
  }

private:
  ValueRef Load(const ValueSource &p) { return kByElement ? LoadVec4ByElement(p) : LoadVec4(p); }
};

/// The last `kSteps` steps of K: cache rows 0 to kSteps - 1 hold B's rows
/// roundedDim onwards.
template <unsigned kSteps> class MatMul16RealPart2Generator : public MatMul16Part2Generator {
public:
  using MatMul16Part2Generator::MatMul16Part2Generator;

  void Generate() override {
    ValueRef a = Argument(0, "a"), b = Argument(1, "b"), temp = Argument(2, "temp");
    SetupIndices();
    // Every work-item has finished reading the first part's cache.
    Barrier();
    BeginIf(localIDY < (wgSize / 4) * kSteps);
    StageToCache(b[coordB].Address(), cache4);
    EndIf();
    Barrier();
    BeginIf(globalIDY < height);
    ValueRef q = wgSize / 4;
    ValueRef rows = CacheRows(cache4);
    if (kSteps == 1) {
      EmitVecMad(temp, rows[0].Address(), a[coordA], q);
    } else {
      EmitTailMad(a, temp);
      if (kSteps == 3)
        EmitVecMad(temp, rows[q * 2].Address(), a[coordA + 2], q);
    }
    EndIf();
    Return();
  }
};

class MatMul16RealStoreResultGenerator : public BuiltinBuilder {
public:
  using BuiltinBuilder::BuiltinBuilder;

  void Generate() override {
    ValueRef c = Argument(0, "c"), temp = Argument(1, "tempResult");
    ValueRef height = Argument(2, "height"), strideC = Argument(3, "strideC");
    ValueRef wgSize = Argument(4, "WGSIZE");
    Type *i32 = ir.getInt32Ty();
    Type *size = ir.getIntNTy(GetModule()->getDataLayout().getPointerSizeInBits(1));
    ValueRef globalIDY = CastTo(CallBuiltin("get_global_id", {Dimension(1)}, size), i32);
    ValueRef groupIDX = CastTo(CallBuiltin("get_group_id", {Dimension(0)}, size), i32);
    BeginIf(globalIDY >= height);
    Return();
    EndIf();
    ValueRef offset = globalIDY * strideC + wgSize * groupIDX;
    CopyHalfBlock(c[offset].Address(), temp);
    CopyHalfBlock(c[offset + 16].Address(), temp[16].Address());
    Return();
  }

private:
  ValueRef Dimension(unsigned dimension) {
    return ValueRef(this, false, ir.getInt32(dimension));
  }

  /// Sixteen elements from the accumulator to C as one vector. C's rows start
  /// anywhere a row stride puts them, so the access is aligned to one element.
  void CopyHalfBlock(const ValueSource &to, const ValueSource &from) {
    Type *element = to.GetType()->getNonOpaquePointerElementType();
    Type *block = FixedVectorType::get(element, 16);
    Align alignment(element->getPrimitiveSizeInBits() / 8);
    Value *source = ir.CreateBitCast(from.GetValue(), PointerType::get(block, 0));
    Value *target = ir.CreateBitCast(to.GetValue(), PointerType::get(block, 1));
    ir.CreateAlignedStore(ir.CreateAlignedLoad(block, source, alignment), target, alignment);
  }
};

} // namespace

bool GenerateMatMul16RealPart1Vec(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealPart1Generator<false>>(options);
}

bool GenerateMatMul16RealPart1Seq(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealPart1Generator<true>>(options);
}

bool GenerateMatMul16RealPart2Last1MAD(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealPart2Generator<1>>(options);
}

bool GenerateMatMul16RealPart2Last2MAD(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealPart2Generator<2>>(options);
}

bool GenerateMatMul16RealPart2Last3MAD(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealPart2Generator<3>>(options);
}

bool GenerateMatMul16RealStoreResult(const BuiltinBuildOptions *options) {
  return RunBuiltinGenerator<MatMul16RealStoreResultGenerator>(options);
}
