//===- DataTypeConstants.cpp - IR constants of a node data type -----------===//

#include "codegen/DataTypeConstants.h"

#include <cmath>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>

#include "codegen/KernelBuilder.h"

using namespace llvm;

Constant *ConstantForDataType(LLVMContext &context, int32_t type, float value) {
  Type *irType = LlvmTypeForDataType(context, type);
  if (!irType)
    return nullptr;
  if (auto *vector = dyn_cast<FixedVectorType>(irType))
    return ConstantVector::getSplat(vector->getElementCount(),
                                    ConstantFP::get(vector->getElementType(), double(value)));
  if (irType->isFloatingPointTy())
    return ConstantFP::get(irType, double(value));
  // Toward zero; values outside the 64-bit range (and NaN) have no integer.
  const double truncated = std::trunc(double(value));
  const int64_t integer =
      std::isfinite(truncated) && std::fabs(truncated) < 9.2e18 ? int64_t(truncated) : 0;
  return ConstantInt::get(irType, uint64_t(integer), /*isSigned=*/true);
}
