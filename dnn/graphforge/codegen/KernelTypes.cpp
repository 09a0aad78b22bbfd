//===- KernelTypes.cpp - IR types, metadata helpers and globals ------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/GlobalVariable.h>

using namespace llvm;

// Translates between tensor data types, LLVM types and the type names in kernel metadata, and
// builds the size tuples and module globals that kernels need. The helpers keep no state of their
// own; results belong to the context or module passed in. A data type outside the switch yields
// null, which callers must expect.
Type *LlvmTypeForDataType(LLVMContext &context, int32_t type) {
  switch (type) {
  case DT_I8:
  case DT_U8: return Type::getInt8Ty(context);
  case DT_I16:
  case DT_U16: return Type::getInt16Ty(context);
  case DT_I32:
  case DT_U32: return Type::getInt32Ty(context);
  case DT_F16: return Type::getHalfTy(context);
  case DT_F32: return Type::getFloatTy(context);
  case DT_CMPLX_F16: return FixedVectorType::get(Type::getHalfTy(context), 2);
  case DT_CMPLX_F32: return FixedVectorType::get(Type::getFloatTy(context), 2);
  default: return nullptr;
  }
}

// Strips one pointer level; a scalar gets the same pointer name. Whatever is neither floating
// point nor an integer of a listed width, such as the two-element complex vectors, ends up as
// "float2*".
std::string KernelArgTypeName(Type *type) {
  if (type->isPointerTy())
    type = type->getNonOpaquePointerElementType();
  if (type->isFloatingPointTy())
    return "float*"; // half data is described as float as well
  if (type->isIntegerTy()) {
    switch (type->getIntegerBitWidth()) {
    case 64: return "long*";
    case 32: return "int*";
    case 16: return "short*";
    case 8: return "char*";
    default: break;
    }
  }
  return "float2*";
}

// The name comes first, then the three sizes, each cut to its low 32 bits.
MDTuple *MakeDimsMetadata(LLVMContext &context, const char *name, const uint64_t sizes[3]) {
  Type *i32 = Type::getInt32Ty(context);
  Metadata *operands[] = {
      MDString::get(context, name),
      ConstantAsMetadata::get(ConstantInt::get(i32, uint32_t(sizes[0]))),
      ConstantAsMetadata::get(ConstantInt::get(i32, uint32_t(sizes[1]))),
      ConstantAsMetadata::get(ConstantInt::get(i32, uint32_t(sizes[2]))),
  };
  return MDTuple::get(context, operands);
}

// An existing global of that name is returned as it is, whatever type, address space or
// initialiser was asked for. A new one is owned by the module and is constant only in address
// space 2.
GlobalVariable *GetOrCreateGlobal(Module *module, const std::string &name, Type *type,
                                  unsigned addressSpace, Constant *initialiser) {
  if (GlobalVariable *existing = module->getGlobalVariable(name, /*AllowInternal=*/true))
    return existing;
  return new GlobalVariable(*module, type, addressSpace == 2, GlobalValue::LinkOnceAnyLinkage,
                            initialiser, name, nullptr, GlobalValue::NotThreadLocal,
                            addressSpace);
}

Argument *FunctionArgument(Function *function, unsigned i) { return function->getArg(i); }
