//===- MatMul16Generator.cpp - Shared steps of the half-precision products -===//

#include "builtins/MatMul16Generator.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// Emits the IR that half-precision product builtins share: work-item indices, staging of B into a
// local cache, and multiply-add loops over the private sums. SetupWorkItemIndices has to run
// first, because it fills the index variables and the barrier declaration that the other steps
// use. Data then flows from StageToCache through Barrier to the multiply-add steps, which read
// slots written by other work-items. The second-part class adds the starting positions for the
// steps of K left after rounding down to a multiple of 4.
constexpr unsigned kPrivateAddressSpace = 0;
constexpr unsigned kGlobalAddressSpace = 1;
constexpr unsigned kLocalAddressSpace = 3;
/// CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE: the cache is local memory.
constexpr unsigned kBarrierFence = 3;

Variable SignedInt(BuiltinBuilder *builder, StringRef name) {
  return Variable(builder, name, builder->IR().getInt32Ty(), true);
}

/// A pair of 32-bit integers: four halves moved as one 8-byte value.
Type *PairType(LLVMContext &context) {
  return FixedVectorType::get(Type::getInt32Ty(context), 2);
}

// LLVM integers carry no sign, so signedness lives in the wrapper; the flag is set on the by-value
// copy that is returned.
ValueRef Signed(ValueRef value) {
  value.isSigned = true;
  return value;
}

} // namespace

MatMul16Generator::MatMul16Generator(const BuiltinBuildOptions &options)
    : BuiltinBuilder(options), globalIDY(SignedInt(this, "globalIDY")),
      localIDY(SignedInt(this, "localIDY")), groupIDX(SignedInt(this, "groupIDX")),
      rowOffset(SignedInt(this, "rowOffset")), colOffset(SignedInt(this, "colOffset")),
      initCoordA(SignedInt(this, "initCoordA")), initCoordB(SignedInt(this, "initCoordB")) {}

MatMul16Generator::~MatMul16Generator() = default;

// Requires argument 0 to be a typed pointer, since the element type is read from its pointee.
Type *MatMul16Generator::ElementType() const {
  return function->getArg(0)->getType()->getNonOpaquePointerElementType();
}

Type *MatMul16Generator::Vec4Type() const { return FixedVectorType::get(ElementType(), 4); }

void MatMul16Generator::SetupWorkItemIndices(const ValueSource &width, const ValueSource &strideA,
                                             const ValueSource &strideB) {
  Module *module = GetModule();
  Type *i32 = ir.getInt32Ty();
  // The id functions return an integer as wide as a global pointer, for example 64 bits, which is
  // then cast to the 32-bit indices.
  Type *size = ir.getIntNTy(module->getDataLayout().getPointerSizeInBits(kGlobalAddressSpace));
  const BuiltinParam dimension[] = {{i32, false}};
  auto declare = [&](StringRef name, Type *result) {
    Function *declared = GetOrInsertBuiltin(module, name, dimension, 1, result);
    if (!declared)
      MarkFailed();
    return declared;
  };
  getGroupId = declare("get_group_id", size);
  getGlobalId = declare("get_global_id", size);
  getLocalId = declare("get_local_id", size);
  barrierFunction = declare("barrier", nullptr);
  // Keeps optimisation passes from cloning the call, as work-items of one group must all meet at
  // the same barrier.
  if (barrierFunction)
    barrierFunction->addFnAttr(Attribute::NoDuplicate);

  globalIDY = CastTo(Call(getGlobalId, {1}), i32);
  localIDY = CastTo(Call(getLocalId, {1}), i32);
  groupIDX = CastTo(Call(getGroupId, {0}), i32);
  // Local id 13 gives row 13 >> 3 = 1 and column (13 & 7) << 2 = 20. With group 2, width 32 and
  // strideB 100, initCoordB is 64 + 100 + 20 = 184.
  rowOffset = localIDY >> 3;
  colOffset = (localIDY & 7) << 2;
  initCoordA = globalIDY * strideA;
  initCoordB = (groupIDX * width + rowOffset * strideB) + colOffset;
}

void MatMul16Generator::Barrier() { Call(barrierFunction, {kBarrierFence}); }

ValueRef MatMul16Generator::LoadVec4(const ValueSource &p) {
  auto *pointer = cast<PointerType>(p.GetType());
  Type *pair = PairType(*context);
  Value *address = ir.CreateBitCast(p.GetValue(), PointerType::get(pair, pointer->getAddressSpace()));
  // For 16-bit elements this is 2 bytes; without it the load would assume the pair type's natural
  // 8-byte alignment.
  Align element(ElementType()->getPrimitiveSizeInBits() / 8);
  Value *loaded = ir.CreateAlignedLoad(pair, address, element);
  return CastTo(ValueRef(this, p.isSigned, loaded), Vec4Type());
}

ValueRef MatMul16Generator::LoadVec4ByElement(const ValueSource &p) {
  Variable oneElem(this, "oneElem", Vec4Type(), false);
  for (unsigned i = 0; i < 4; ++i)
    oneElem[i] = p[i];
  return ValueRef(oneElem);
}

// Indexing by localIDY gives each work-item of a group its own slot, so the writes never overlap.
// Slot 13 covers halves 52 to 55 of the cache, which is row 1, column 20 at width 32. Other
// work-items may read it only after a barrier. The source pointer must be in global memory.
void MatMul16Generator::StageToCache(const ValueSource &p, const ValueSource &cache4) {
  Type *pair = PairType(*context);
  Value *address =
      ir.CreateBitCast(p.GetValue(), PointerType::get(pair, kGlobalAddressSpace));
  Align element(ElementType()->getPrimitiveSizeInBits() / 8);
  cache4[localIDY] = ValueRef(this, true, ir.CreateAlignedLoad(pair, address, element));
}

// A pair and a four-half vector are both 8 bytes, so slot numbers stay valid as vector indices.
ValueRef MatMul16Generator::CacheRows(const ValueSource &cache4) {
  return CastTo(cache4, PointerType::get(Vec4Type(), kLocalAddressSpace));
}

void MatMul16Generator::EmitVecMad(const ValueSource &temp, const ValueSource &row,
                                   const ValueSource &a, const Operand &n) {
  Variable j = IntVariable("j");
  j = 0;
  Type *rowElement = row.GetType()->getNonOpaquePointerElementType()->getScalarType();
  Type *vector = FixedVectorType::get(rowElement, 4);
  // The accumulator is viewed as vectors, so it must hold 4 * n elements: 32 sums for n = 8.
  ValueRef sums = CastTo(temp, PointerType::get(vector, kPrivateAddressSpace));
  BeginFor(j, n, 1, "VecMAD");
  ValueRef sum = sums[j], cached = row[j];
  sums[j] = sum + cached * CastTo(a, vector);
  EndFor();
}

void MatMul16Generator::EmitVecMadStep(const ValueSource &temp, const ValueSource &cache4,
                                       const ValueSource &v, const ValueSource &width) {
  // At width 32, q is 8 and the rows start at vectors 0, 8, 16 and 24, matching the slots filled
  // by local ids 8r to 8r + 7.
  ValueRef q = width / 4;
  ValueRef rows = CacheRows(cache4);
  ValueRef row[4] = {rows[0].Address(), rows[q].Address(), rows[q * 2].Address(),
                     rows[q * 3].Address()};
  for (unsigned lane = 0; lane < 4; ++lane)
    EmitVecMad(temp, row[lane], v[lane], q);
}

MatMul16Part2Generator::MatMul16Part2Generator(const BuiltinBuildOptions &options)
    : MatMul16Generator(options), height(Signed(Argument(3, "height"))),
      commonDim(Signed(Argument(4, "commonDim"))), strideA(Signed(Argument(5, "strideA"))),
      strideB(Signed(Argument(6, "strideB"))), cache4(Signed(Argument(7, "cache4"))),
      wgSize(Signed(Argument(8, "WGSIZE"))), roundedDim(SignedInt(this, "roundedDim")),
      coordA(SignedInt(this, "coordA")), coordB(SignedInt(this, "coordB")) {}

MatMul16Part2Generator::~MatMul16Part2Generator() = default;

void MatMul16Part2Generator::SetupIndices() {
  SetupWorkItemIndices(wgSize, strideA, strideB);
  // A commonDim of 7 rounds to 4, so A resumes four elements along its row and B four rows down.
  roundedDim = (commonDim / 4) * 4;
  coordA = initCoordA + roundedDim;
  coordB = initCoordB + roundedDim * strideB;
}

// Reads A at coordA and coordA + 1, so at least two steps must remain, as with a commonDim of 6 or
// 7; a third is left to the caller.
void MatMul16Part2Generator::EmitTailMad(const ValueSource &a, const ValueSource &temp) {
  ValueRef q = wgSize / 4;
  ValueRef rows = CacheRows(cache4);
  ValueRef a0 = a[coordA];
  EmitVecMad(temp, rows[0].Address(), a0, q);
  ValueRef a1 = a[coordA + 1];
  EmitVecMad(temp, rows[q].Address(), a1, q);
}
