//===- MatMulKernels.cpp - Matrix-product kernel bodies --------------------===//
//
// A product C = A x B (+ addend) is computed by device builtins over 32-column
// blocks: each work item keeps the partial sums of its row of one block in a
// private array, which the steps accumulate into and a store writes out (or a
// fused chain reads). A main kernel covers the whole blocks, a stripe kernel
// the remaining N mod 32 columns, and a product with one column is a
// matrix-vector product. The builtins are declared under their plain names at
// the types of their arguments; the device compiler binds each to its element
// type's variant.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "codegen/DataTypeConstants.h"
#include "lowering/ConvolutionSizes.h"

using namespace llvm;

namespace {

/// M, K, N and the row strides of A and B of a (batched) product.
struct ProductShape {
  // Held in 32 bits because the block and stripe builtins take these values as 32-bit integers;
  // the matrix-vector call widens rows and inner to 64 bits.
  uint32_t rows = 0, inner = 0, columns = 0, rowA = 0, rowB = 0;
};

// Reads only the last two dimensions, so batch dimensions play no part in the shape. Both operands
// need at least two of them, or the indices go negative; CheckMatrixProduct tests the rank before
// it calls this. A of 40 x 10 and B of 10 x 70 give rows 40, inner 10 and columns 70, that is two
// whole blocks and a stripe of 6.
ProductShape ShapeOf(const UopNode *a, const UopNode *b) {
  const TensorLayout &la = a->layout, &lb = b->layout;
  const int n = la.ndims, m = lb.ndims;
  ProductShape s;
  s.rows = uint32_t(la.dims[n - 2].size);
  s.inner = uint32_t(la.dims[n - 1].size);
  s.columns = uint32_t(lb.dims[m - 1].size);
  s.rowA = uint32_t(la.dims[n - 2].stride);
  s.rowB = uint32_t(lb.dims[m - 2].stride);
  return s;
}

/// The size of an IR element type in bytes (all lanes of a vector).
uint64_t ElementBytes(Type *element) { return element->getPrimitiveSizeInBits() / 8; }

/// The alignment of a type's scalars: all a row or private array promises.
Align ScalarAlign(Type *type) { return Align(type->getScalarSizeInBits() / 8); }

} // namespace

// Decides which element types may have product kernels. CheckMatrixProduct refuses Unsupported,
// and the emitters then ask only whether the form is Complex, so a type added here needs its
// builtins on each path it can reach.
ProductForm ProductFormOf(int32_t type) {
  switch (type) {
  case DT_I8:
  case DT_U8:
  case DT_I16:
  case DT_U16:
  case DT_I32:
  case DT_U32:
  case DT_F16: // main blocks by the generated half-precision steps
  case DT_F32:
    return ProductForm::Real;
  case DT_CMPLX_F32:
    return ProductForm::Complex;
  default:
    // Complex half has no steps.
    return ProductForm::Unsupported;
  }
}

// Gate for the emitters below, which index dimensions and pick builtins without testing again. The
// null, type and rank tests come before ShapeOf because that function reads both layouts
// unguarded.
bool KernelBuilder::CheckMatrixProduct(const UopNode *product) const {
  if (!product || !IsMatrixProduct(product))
    return false;
  const UopNode *a = product->inputs[0], *b = product->inputs[1];
  const UopNode *addend = product->kind == UOP_FMMA ? product->inputs[2] : nullptr;
  if (!a || !b || (product->kind == UOP_FMMA && !addend))
    return false;
  const int32_t type = product->layout.type;
  const ProductForm form = ProductFormOf(type);
  // One element type has to serve operands, addend and result: it picks the builtins and the type
  // of the private array, and no conversion is emitted anywhere on the way.
  if (form == ProductForm::Unsupported || a->layout.type != type || b->layout.type != type ||
      (addend && addend->layout.type != type))
    return false;
  const TensorLayout &la = a->layout, &lb = b->layout;
  const int n = la.ndims;
  if (n < 2 || lb.ndims != n || lb.dims[n - 2].size != la.dims[n - 1].size)
    return false;
  // Batch extents must be equal; an extent of 1 is not stretched, because EmitOperandRows offsets
  // both operands by the same batch index.
  for (int d = 0; d + 2 < n; ++d)
    if (la.dims[d].size != lb.dims[d].size)
      return false;
  const ProductShape s = ShapeOf(a, b);
  // Empty products stop here. With inner 0, for instance, EmitMatMulParts would emit neither of
  // its steps.
  if (s.rows == 0 || s.inner == 0 || s.columns == 0)
    return false;
  // Complex values have no 32-column steps, stores nor four-wide cache.
  if (form == ProductForm::Complex && s.columns >= blockWidth)
    return false;
  // The result (and an addend, read row by row) spans the whole product.
  const uint64_t results = batchCount * s.rows * s.columns;
  // A one-column product cannot have an addend, since the matrix-vector call in EmitMatMulStore
  // has no argument for it. The last extent has to be N because EmitInitCache may load a stretch
  // of consecutive values from each row.
  if (addend && (s.columns == 1 || addend->ElementCount() != results ||
                 addend->layout.dims[addend->layout.ndims - 1].size != s.columns))
    return false;
  // An aligned product has whole blocks only, with the real positions in front: 100 positions in
  // 128 columns pass, 100 in 100 fail on the remainder. No convolution behind the product leaves
  // positions at 0 and is refused, so EmitMatMulStore can use the result of FindConvolutionInput
  // without a null test.
  if (product->NeedsAlignedColumns()) {
    const UopNode *expansion = FindConvolutionInput(product);
    const uint64_t positions = expansion ? GetConvolutionSizes(expansion).positions : 0;
    return positions != 0 && positions <= s.columns && s.columns % blockWidth == 0;
  }
  return true;
}

// Global dimension 2 counts the products of the batch, so the pointer is moved to the work item's
// own product; finding the row inside it is left to the builtin.
Value *KernelBuilder::EmitOperandRows(const UopNode *operand, unsigned kernel) {
  return EmitRowOffset(ParameterOf(kernel, operand), operand->layout, EmitGlobalId(2));
}

// Address space 3 is local memory, shared by the work items of a group. OpenCL allows no initial
// value there, hence the undef initializer: the contents mean nothing until a builtin has filled
// them.
Value *KernelBuilder::EmitWorkGroupArray(unsigned kernel, const char *name, Type *element,
                                         uint64_t count) {
  ArrayType *type = ArrayType::get(element, count);
  GlobalVariable *array = GetOrCreateGlobal(modules[kernel], name, type, 3, UndefValue::get(type));
  Constant *zero = builder->getInt32(0);
  return ConstantExpr::getInBoundsGetElementPtr(type, array, ArrayRef<Constant *>{zero, zero});
}

// Sets the start value of the partial sums: zeros, or the addend's row so that the products are
// added on top of it. With an addend the kernel is split into blocks and the builder is left in
// the join block, so callers must emit the accumulating steps after this call.
Value *KernelBuilder::EmitInitCache(const UopNode *addend, Type *type, unsigned kernel,
                                    uint32_t count) {
  Function *function = functions[kernel];
  // A second builder puts the alloca at the head of the entry block, wherever the main builder
  // stands, so that the array is allocated once per work item.
  IRBuilder<> entry(&function->getEntryBlock(), function->getEntryBlock().begin());
  AllocaInst *array = entry.CreateAlloca(ArrayType::get(type, count));
  array->setAlignment(ScalarAlign(type));
  Value *first = builder->CreateConstInBoundsGEP2_32(array->getAllocatedType(), array, 0, 0);
  Value *zeros[] = {first, builder->getInt32(count), Constant::getNullValue(type)};
  if (!addend) {
    CallDeviceBuiltin(kernel, "__TSL_InitAlloca", zeros);
    return first;
  }

  BasicBlock *zeroBlock = BasicBlock::Create(*context, "init_zero", function);
  BasicBlock *loadBlock = BasicBlock::Create(*context, "init_load", function);
  BasicBlock *join = BasicBlock::Create(*context, "join", function);
  // Rows are rounded up to whole groups of 32, so some work items may have no row: 40 rows run as
  // 64 items, and 24 of them have no addend row to read. The check sends such items to the zero
  // branch.
  builder->CreateCondBr(EmitRangeCheck(kernel), loadBlock, zeroBlock);

  builder->SetInsertPoint(zeroBlock);
  CallDeviceBuiltin(kernel, "__TSL_InitAlloca", zeros);
  builder->CreateBr(join);

  builder->SetInsertPoint(loadBlock);
  Type *element = LlvmTypeForDataType(*context, addend->layout.type);
  Value *row = builder->CreateGEP(element, ParameterOf(kernel, addend), EmitWorkItemIndex(kernel));
  // Scalars per accumulator: 1 for a float, 2 for a complex value, and 2 for the pair of ints that
  // holds four halves.
  const unsigned lanes = unsigned(ElementBytes(type) / ElementBytes(type->getScalarType()));
  if (IsRowBroadcast(addend)) {
    // One value per row: repeated into every accumulator element.
    Value *x = builder->CreateAlignedLoad(element, row, ScalarAlign(element));
    if (x->getType() != type) {
      // For halves this is 8 bytes over 2, so the value is splatted four times and the result
      // recast as a pair of ints.
      const unsigned copies = unsigned(ElementBytes(type) / ElementBytes(element));
      x = builder->CreateBitCast(builder->CreateVectorSplat(copies, x), type);
    }
    for (uint32_t j = 0; j < count; ++j)
      builder->CreateAlignedStore(x, builder->CreateConstInBoundsGEP1_32(type, first, j),
                                  ScalarAlign(type));
  } else {
    // The row as one flat vector of scalars: never a vector of vectors, and
    // never more alignment than an element has (rows start at any element).
    auto *flat = FixedVectorType::get(type->getScalarType(), count * lanes);
    // Address space 1 is global and 0 private, so one load and one store move the whole row. A
    // block of halves has 8 accumulators of 2 ints, read as 16 ints, which are the 64 bytes of 32
    // halves.
    Value *source = builder->CreateBitCast(row, PointerType::get(flat, 1));
    Value *values = builder->CreateAlignedLoad(flat, source, ScalarAlign(type));
    builder->CreateAlignedStore(values, builder->CreateBitCast(first, PointerType::get(flat, 0)),
                                ScalarAlign(type));
  }
  builder->CreateBr(join);
  builder->SetInsertPoint(join);
  return first;
}

// Emits the steps for one whole block and returns the array as a pointer to plain elements.
// Complex products do not get here, since CheckMatrixProduct keeps them below one block.
Value *KernelBuilder::EmitMatMulParts(const UopNode *a, const UopNode *b, const UopNode *addend,
                                      unsigned kernel) {
  Type *elem = LlvmTypeForDataType(*context, a->layout.type);
  const bool half = elem->isHalfTy();
  // Half products keep four values in each pair of ints.
  Type *type = half ? FixedVectorType::get(builder->getInt32Ty(), 2) : elem;
  const uint32_t count = half ? blockWidth / 4 : blockWidth;
  Value *array = EmitInitCache(addend, type, kernel, count);

  const ProductShape s = ShapeOf(a, b);
  Value *pa = EmitOperandRows(a, kernel);
  Value *pb = EmitOperandRows(b, kernel);
  Type *c4 = half ? type : FixedVectorType::get(elem, 4);
  // The cache has 32 entries of four values each: 512 bytes for floats, 256 for halves.
  Value *cache = EmitWorkGroupArray(kernel, "pfCache4", c4, 32);
  auto i32 = [&](uint32_t v) { return builder->getInt32(v); };

  // The inner extent is split into fours and a rest of up to three. Inner 10 calls part 1 and then
  // Last2MAD, inner 8 needs part 1 alone, and inner 3 skips it for Last3MAD. Halves with an odd
  // inner extent, such as 7, take the Seq variant.
  if (s.inner > 3) {
    const char *part1 = !half               ? "__TSL_MatMul32_Real_Part1"
                        : s.inner % 2 != 0 ? "__TSL_MatMul16_Real_Part1_Seq"
                                           : "__TSL_MatMul16_Real_Part1_Vec";
    CallDeviceBuiltin(kernel, part1,
                      {pa, pb, pa, i32(s.rows), i32(s.inner), i32(s.columns), i32(s.rowA),
                       i32(s.rowB), i32(s.rowB), cache, i32(blockWidth), array});
  }
  static const char *const last16[] = {"__TSL_MatMul16_Real_Part2_Last1MAD",
                                        "__TSL_MatMul16_Real_Part2_Last2MAD",
                                        "__TSL_MatMul16_Real_Part2_Last3MAD"};
  static const char *const last32[] = {"__TSL_MatMul32_Real_Part2_Last1MAD",
                                        "__TSL_MatMul32_Real_Part2_Last2MAD",
                                        "__TSL_MatMul32_Real_Part2_Last3MAD"};
  if (const uint32_t rest = s.inner % 4)
    CallDeviceBuiltin(kernel, (half ? last16 : last32)[rest - 1],
                      {pa, pb, array, i32(s.rows), i32(s.inner), i32(s.rowA), i32(s.rowB), cache,
                       i32(blockWidth)});
  // Eight pairs of ints fill the same 64 bytes as 32 halves, so the cast lets readers index the
  // sums by column.
  return type == elem ? array : builder->CreateBitCast(array, PointerType::get(elem, 0));
}

Value *KernelBuilder::EmitMatMulStripe(const UopNode *a, const UopNode *b, const UopNode *addend,
                                       unsigned kernel) {
  Type *elem = LlvmTypeForDataType(*context, a->layout.type);
  const ProductShape s = ShapeOf(a, b);
  // For 70 columns w is 6 and the stripe starts at column 64. A multiple of 32 would give w = 0
  // and empty arrays, so this is meant for products that have a remainder.
  const uint32_t w = s.columns % blockWidth;
  // The ASyncCopy variant is chosen only in kernel 0, for an inner extent divisible by 8, whole
  // groups of 32 rows and elements of at least two bytes. Its cache is a quarter of the usual
  // size: with w = 6, 48 elements instead of 192. Name and size hang on the same flag and must
  // change together.
  const bool async = kernel == 0 && s.inner % 8 == 0 && ElementBytes(elem) >= 2 &&
                     s.rows % blockWidth == 0;
  Value *cache = EmitWorkGroupArray(kernel, "pfCache", elem, uint64_t(w) * (async ? 8 : 32));
  Value *array = EmitInitCache(addend, elem, kernel, w);
  const bool complex = ProductFormOf(a->layout.type) == ProductForm::Complex;
  const char *name = complex ? (async ? "__TSL_MMS_Complex_ASyncCopy" : "__TSL_MatMul_Stripe_Complex")
                             : (async ? "__TSL_MMS_Real_ASyncCopy" : "__TSL_MatMul_Stripe_Real");
  auto i32 = [&](uint32_t v) { return builder->getInt32(v); };
  CallDeviceBuiltin(kernel, name,
                    {EmitOperandRows(a, kernel), EmitOperandRows(b, kernel), array, i32(s.rows),
                     i32(s.inner), i32(s.rowA), i32(s.rowB), i32(w),
                     i32(s.columns / blockWidth * blockWidth), cache});
  return array;
}

void KernelBuilder::EmitMatMulStore(const UopNode *a, const UopNode *b, const UopNode *addend,
                                    unsigned kernel) {
  const ProductShape s = ShapeOf(a, b);
  const int32_t type = root->layout.type;
  const bool complex = ProductFormOf(a->layout.type) == ProductForm::Complex;
  Value *out = EmitRowOffset(EmitOutputPointer(kernel), root->layout, EmitGlobalId(2));
  auto i32 = [&](uint32_t v) { return builder->getInt32(v); };

  // Tested before the stripe path, because one column is also a remainder of 32 and would
  // otherwise be computed as a stripe. The builtin writes to out itself, so there is no private
  // array and no store. An inner extent of 12 takes the variant for multiples of four, 10 the
  // general one.
  if (s.columns == 1) {
    const char *name = complex ? (s.inner % 4 ? "__TSL_MatrixVectorProductComplexAnySize"
                                              : "__TSL_MatrixVectorProductComplexRowSzMultilpeOf4")
                               : (s.inner % 4 ? "__TSL_MatrixVectorProductAnySize"
                                              : "__TSL_MatrixVectorProductRowSzMultilpeOf4");
    CallDeviceBuiltin(kernel, name,
                      {EmitOperandRows(a, kernel), EmitOperandRows(b, kernel), out,
                       builder->getInt64(s.rows), builder->getInt64(s.inner)});
    return;
  }

  Constant *one = ConstantForDataType(*context, type, 1.0f);
  Constant *zero = ConstantForDataType(*context, type, 0.0f);
  if (complex) // (1, 0), not 1 in both lanes
    one = ConstantVector::get({ConstantFP::get(builder->getFloatTy(), 1.0),
                               ConstantFP::get(builder->getFloatTy(), 0.0)});
  const char *store = LlvmTypeForDataType(*context, type)->isHalfTy()
                          ? "__TSL_MatMul16_Real_StoreResult"
                          : "__TSL_MatMul32_Real_StoreResult";
  auto storeStripe = [&](Value *array, uint32_t columns, uint32_t first, uint32_t width) {
    CallDeviceBuiltin(kernel,
                      complex ? "__TSL_MatMul_Stripe_StoreResult_Complex"
                              : "__TSL_MatMul_Stripe_StoreResult_Real",
                      {out, array, i32(s.rows), i32(columns), i32(first), i32(width), one, zero});
  };

  if (isStripe[kernel]) {
    Value *array = EmitMatMulStripe(a, b, addend, kernel);
    storeStripe(array, s.rowB, s.columns / blockWidth * blockWidth, s.columns % blockWidth);
    return;
  }
  if (root->NeedsAlignedColumns()) {
    // The columns past the expansion's real positions are padding: the last
    // block stores only the positions it holds.
    const uint32_t positions = uint32_t(GetConvolutionSizes(FindConvolutionInput(root)).positions);
    expansionPositions = positions;
    Value *array = EmitMatMulParts(a, b, addend, kernel);
    Function *function = functions[kernel];
    BasicBlock *elseBlock = BasicBlock::Create(*context, "else", function);
    BasicBlock *thenBlock = BasicBlock::Create(*context, "then", function);
    BasicBlock *endBlock = BasicBlock::Create(*context, "ENDIF_ELSE", function);
    // All blocks share one kernel, so the choice is made at run time. With 100 positions in 128
    // columns the last block is 3: blocks 0 to 2 store 32 columns each into rows of 100, and block
    // 3 stores 4 columns from column 96.
    Value *lastBlock = i32(uint32_t(matrixColumns / blockWidth - 1));
    builder->CreateCondBr(builder->CreateICmpSLT(EmitGlobalId(0), lastBlock), thenBlock, elseBlock);
    builder->SetInsertPoint(thenBlock);
    CallDeviceBuiltin(kernel, store,
                      {out, array, i32(s.rows), i32(positions), i32(blockWidth), one, zero});
    builder->CreateBr(endBlock);
    builder->SetInsertPoint(elseBlock);
    storeStripe(array, positions, positions / blockWidth * blockWidth, positions % blockWidth);
    builder->CreateBr(endBlock);
    builder->SetInsertPoint(endBlock);
    return;
  }
  // Main kernel without padding: it stores full blocks only, and any remaining columns are left to
  // the stripe kernel.
  Value *array = EmitMatMulParts(a, b, addend, kernel);
  CallDeviceBuiltin(kernel, store,
                    {out, array, i32(s.rows), i32(s.rowB), i32(blockWidth), one, zero});
}
