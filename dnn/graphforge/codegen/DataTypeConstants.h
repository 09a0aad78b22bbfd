//===- DataTypeConstants.h - IR constants of a node data type -------------===//
#ifndef GRAPHFORGE_DATATYPECONSTANTS_H
#define GRAPHFORGE_DATATYPECONSTANTS_H

#include <cstdint>

namespace llvm {
class Constant;
class LLVMContext;
} // namespace llvm

/// An IR constant of the data type's IR type (LlvmTypeForDataType): for the
/// complex types a two-element vector with the value in both elements, for f16
/// and f32 a floating-point constant, for the integer types the value
/// converted toward zero; nullptr for any other type.
llvm::Constant *ConstantForDataType(llvm::LLVMContext &context, int32_t type, float value);

#endif // GRAPHFORGE_DATATYPECONSTANTS_H
