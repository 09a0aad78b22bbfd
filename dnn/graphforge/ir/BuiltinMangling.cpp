//===- BuiltinMangling.cpp - Writing builtin names and declarations --------===//

#include "ir/BuiltinMangling.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace {

// Address space 0 and numbers without a name write nothing, and the reader takes a missing
// qualifier as 0.
const char *AddressSpaceQualifier(unsigned addressSpace) {
  switch (addressSpace) {
  case 1: return "U8CLglobal";
  case 2: return "U10CLconstant";
  case 3: return "U7CLlocal";
  case 4: return "U9CLgeneric";
  default: return "";
  }
}

// Widths without a code of their own share a neighbour's: i4 is written like i8, and i24 or i128
// like i64. A one-bit integer ignores the sign.
void MangleInteger(raw_ostream &out, unsigned bits, bool isSigned) {
  if (bits == 1)
    out << 'b';
  else if (bits < 16)
    out << (isSigned ? 'c' : 'h');
  else if (bits == 16)
    out << (isSigned ? 's' : 't');
  else if (bits == 32)
    out << (isSigned ? 'i' : 'j');
  else
    out << (isSigned ? 'l' : 'm');
}

} // namespace

void MangleParamType(raw_ostream &out, const BuiltinParam &param) {
  Type *type = param.type;
  if (!type) {
    out << "Dh";
    return;
  }
  if (type->isVoidTy())
    return;
  if (auto *integer = dyn_cast<IntegerType>(type)) {
    MangleInteger(out, integer->getBitWidth(), param.isSigned);
  } else if (type->isFloatTy()) {
    out << 'f';
  } else if (type->isDoubleTy()) {
    out << 'd';
  } else if (auto *vector = dyn_cast<FixedVectorType>(type)) {
    // The sign passes down to the element, so an unsigned vector of four i32 becomes "Dv4_j".
    out << "Dv" << vector->getNumElements() << '_';
    MangleParamType(out, {vector->getElementType(), param.isSigned});
  } else if (auto *array = dyn_cast<ArrayType>(type)) {
    out << 'A' << array->getNumElements() << '_';
    MangleParamType(out, {array->getElementType(), param.isSigned});
  } else if (auto *pointer = dyn_cast<PointerType>(type)) {
    // The pointee's code follows the qualifier: a float pointer in address space 1 is
    // "PU8CLglobalf". Reading the element type requires typed pointers, not opaque ones.
    out << 'P' << AddressSpaceQualifier(pointer->getAddressSpace());
    MangleParamType(out, {pointer->getNonOpaquePointerElementType(), param.isSigned});
  } else if (auto *structure = dyn_cast<StructType>(type); structure && structure->hasName()) {
    // The length in front tells the reader where the name stops: a struct Foo becomes "3Foo".
    StringRef name = structure->getName();
    out << name.size() << name;
  } else {
    out << "Dh"; // half, and every type the table does not name
  }
}

std::string MangleBuiltinName(StringRef base, ArrayRef<BuiltinParam> params) {
  std::string name;
  raw_string_ostream out(name);
  // For the base "get_global_id" and one unsigned 32-bit parameter the result is
  // "_Z13get_global_idj".
  out << "_Z" << base.size() << base;
  for (const BuiltinParam &param : params)
    MangleParamType(out, param);
  // The stream may hold text back, so it is flushed before the string is returned.
  out.flush();
  return name;
}

Function *GetOrInsertBuiltin(Module *module, StringRef base, const BuiltinParam *params,
                             size_t count, Type *result) {
  LLVMContext &context = module->getContext();
  SmallVector<Type *, 4> types;
  for (size_t i = 0; i < count; ++i)
    types.push_back(params[i].type);
  // The function type ignores signedness, which lives only in the name. Overloads on int and uint
  // therefore share a type but are declared as two functions.
  FunctionType *type =
      FunctionType::get(result ? result : Type::getVoidTy(context), types, false);
  return GetOrInsertNamedBuiltin(module, MangleBuiltinName(base, makeArrayRef(params, count)),
                                 type);
}

Function *GetOrInsertNamedBuiltin(Module *module, StringRef name, FunctionType *type) {
  // LLVM keeps one object per distinct function type in a context, so comparing pointers compares
  // types. Calling a function at any other type would be invalid, hence the null. An existing
  // match is returned with its attributes unchanged.
  if (Function *existing = module->getFunction(name))
    return existing->getFunctionType() == type ? existing : nullptr;
  Function *function = Function::Create(type, GlobalValue::ExternalLinkage, name, module);
  function->addFnAttr(Attribute::NoUnwind);
  return function;
}
