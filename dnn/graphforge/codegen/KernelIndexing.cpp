//===- KernelIndexing.cpp - Work-item and element index arithmetic ---------===//
//
// All index arithmetic is 32-bit; work-item ids come from "_Z13get_global_id",
// which the device compiler resolves to the work-item function of the target.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

using namespace llvm;

namespace {

/// Extent d of a layout over four slots; 1 at and past its dimensions.
uint64_t Extent4(const TensorLayout &layout, int d, int ndims) {
  return d < ndims ? layout.dims[d].size : 1;
}

} // namespace

Value *KernelBuilder::EmitGlobalId(unsigned dimension) {
  Type *i32 = builder->getInt32Ty();
  Function *globalId = DeclareFunction("_Z13get_global_id", i32, {i32});
  return builder->CreateCall(globalId, {builder->getInt32(dimension)});
}

Value *KernelBuilder::EmitWorkItemIndex(unsigned kernel) {
  const uint64_t cols = expansionPositions ? expansionPositions : matrixColumns;
  Value *plane = builder->CreateMul(EmitGlobalId(2), builder->getInt32(uint32_t(matrixRows * cols)));
  Value *row = builder->CreateMul(EmitGlobalId(1), builder->getInt32(uint32_t(cols)));
  Value *column = builder->CreateMul(EmitGlobalId(0), builder->getInt32(width[kernel]));
  Value *index = builder->CreateAdd(plane, builder->CreateAdd(row, column));
  if (isStripe[kernel])
    index = builder->CreateAdd(index, builder->getInt32(uint32_t(matrixColumns / 32 * 32)));
  return index;
}

Value *KernelBuilder::EmitRangeCheck(unsigned) {
  if (batchCount == 0)
    return builder->getTrue();
  return builder->CreateICmpULT(EmitGlobalId(1), builder->getInt32(uint32_t(matrixRows)));
}

Value *KernelBuilder::EmitArgumentPointer(unsigned kernel, unsigned parameter, uint64_t offset) {
  Argument *param = FunctionArgument(functions[kernel], parameter);
  if (offset == 0)
    return param;
  Type *element = param->getType()->getNonOpaquePointerElementType();
  return builder->CreateGEP(element, param, ConstantInt::get(indexType, offset));
}

Value *KernelBuilder::EmitStridedIndex(Value *x) {
  const UopNode *input = root->inputs[0];
  const TensorLayout &in = input->layout;
  const uint64_t e1 = Extent4(in, 1, in.ndims), e2 = Extent4(in, 2, in.ndims),
                 e3 = Extent4(in, 3, in.ndims);
  Value *E1 = builder->getInt32(uint32_t(e1));
  Value *E2 = builder->getInt32(uint32_t(e2));
  Value *E3 = builder->getInt32(uint32_t(e3));
  Value *q3 = builder->CreateUDiv(x, E3);
  Value *q2 = builder->CreateUDiv(q3, E2);
  Value *c[4] = {builder->CreateUDiv(q2, E1), builder->CreateURem(q2, E1),
                 builder->CreateURem(q3, E2), builder->CreateURem(x, E3)};
  // x counts the operand's elements. The root has one dimension more: operand
  // dimension d is root dimension d before the new axis and d + 1 from it on.
  const uint64_t axis = root->params.broadcast.axis;
  Value *sum = builder->getInt32(0);
  for (int d = 0; d < 4; ++d) {
    const int target = uint64_t(d) < axis ? d : d + 1;
    const uint64_t stride = target < root->layout.ndims ? root->layout.dims[target].stride : 1;
    sum = builder->CreateAdd(sum, builder->CreateMul(c[d], builder->getInt32(uint32_t(stride))));
  }
  return sum;
}

Value *KernelBuilder::EmitTransposeIndex(Value *x) {
  // x counts the operand's elements. Its coordinates, last dimension fastest,
  // go where the permutation puts them in the row-major result: result
  // dimension d takes operand coordinate perm[d]. CheckFusedNode has made sure
  // the entries are a permutation of the operand's dimensions.
  const TensorLayout &in = root->inputs[0]->layout;
  const int ndims = root->layout.ndims;
  Value *c[KSXTENRA_MAX_DIMS];
  Value *rest = x;
  for (int d = ndims - 1; d >= 0; --d) {
    Value *extent = builder->getInt32(uint32_t(in.dims[d].size));
    c[d] = d > 0 ? builder->CreateURem(rest, extent) : rest;
    if (d > 0)
      rest = builder->CreateUDiv(rest, extent);
  }
  Value *sum = builder->getInt32(0);
  uint64_t stride = 1;
  for (int d = ndims - 1; d >= 0; --d) {
    const int64_t from = root->params.transpose.perm[d];
    sum = builder->CreateAdd(sum, builder->CreateMul(c[from], builder->getInt32(uint32_t(stride))));
    stride *= in.dims[from].size;
  }
  return sum;
}

Value *KernelBuilder::EmitRowOffset(Value *pointer, const TensorLayout &layout, Value *z) {
  const int n = layout.ndims;
  const uint64_t plane = n >= 2 ? layout.dims[n - 1].size * layout.dims[n - 2].size : 1;
  Type *element = pointer->getType()->getNonOpaquePointerElementType();
  return builder->CreateGEP(element, pointer,
                            builder->CreateMul(z, builder->getInt32(uint32_t(plane))));
}
