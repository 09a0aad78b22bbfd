/*
 * Takes a builtin's name apart and builds new names for it from IR types. LLVM integer types carry
 * no sign, so the signedness read from the parameter codes of the old name is kept by position and
 * handed to the type coder when the new name is spelled. Parameters without a recorded sign count
 * as signed.
 */
#include "BuiltinNames.h"

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Type.h>

#include <cctype>

namespace ksxocl::spir {
namespace {

// Reads the signedness of one parameter code at `pos`; false when unreadable.
bool readParam(const std::string &text, size_t &pos, const std::vector<bool> &earlier,
               bool &isUnsigned) {
  // Const and volatile qualifiers say nothing about the sign, so they are skipped.
  while (pos < text.size() && (text[pos] == 'K' || text[pos] == 'V'))
    ++pos;
  if (pos >= text.size())
    return false;
  char c = text[pos++];
  switch (c) {
  case 'h': case 't': case 'j': case 'm': case 'b': case 'y':
    isUnsigned = true;
    return true;
  case 'c': case 'a': case 's': case 'i': case 'l': case 'x': case 'f': case 'd':
  case 'v':
    isUnsigned = false;
    return true;
  case 'D':
    if (pos < text.size() && text[pos] == 'h') {
      ++pos;
      isUnsigned = false;
      return true;
    }
    // A vector has the sign of its element: "Dv4_j" skips "4_" and reads "j" as unsigned.
    if (pos < text.size() && text[pos] == 'v') {
      ++pos;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        ++pos;
      if (pos >= text.size() || text[pos] != '_')
        return false;
      ++pos;
      return readParam(text, pos, earlier, isUnsigned);
    }
    return false;
  case 'P':
    // A pointer has the sign of what it points to. An address space qualifier is skipped by its
    // length first: in "PU8CLglobalj" the 8 steps over "CLglobal" and "j" gives unsigned.
    if (pos < text.size() && text[pos] == 'U') {
      ++pos;
      size_t length = 0;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        length = length * 10 + (text[pos++] - '0');
      pos += length;
    }
    return readParam(text, pos, earlier, isUnsigned);
  // A back reference repeats the sign of a parameter already read: "S_" takes index 0 and "S0_"
  // index 1. An index with no such parameter is unreadable.
  case 'S': {
    size_t index = 0;
    if (pos < text.size() && text[pos] != '_') {
      char n = text[pos++];
      index = std::isdigit(static_cast<unsigned char>(n)) ? n - '0' + 1
              : std::islower(static_cast<unsigned char>(n)) ? n - 'a' + 1
                                                            : n - 'A' + 1;
    }
    if (pos >= text.size() || text[pos] != '_' || index >= earlier.size())
      return false;
    ++pos;
    isUnsigned = earlier[index];
    return true;
  }
  default:
    if (std::isdigit(static_cast<unsigned char>(c))) {  // a named struct
      // The first digit is already consumed in `c`, so the length starts from it. A length that
      // runs past the text makes the code unreadable.
      size_t length = c - '0';
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        length = length * 10 + (text[pos++] - '0');
      pos += length;
      isUnsigned = false;
      return pos <= text.size();
    }
    return false;
  }
}

std::string identifierSafe(llvm::StringRef text) {
  std::string out;
  for (char c : text)
    out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

}  // namespace

// For "_Z3powff" the length 3 gives the base "pow", and the two "f" give two signed parameters.
BuiltinName readBuiltinName(const std::string &name) {
  BuiltinName result;
  result.base = name;
  if (name.size() < 2 || name.compare(0, 2, "_Z") != 0)
    return result;
  size_t pos = 2;
  if (pos < name.size() && name[pos] == 'L')
    ++pos;
  size_t digits = pos;
  size_t length = 0;
  while (pos < name.size() && std::isdigit(static_cast<unsigned char>(name[pos])))
    length = length * 10 + (name[pos++] - '0');
  if (pos == digits || pos == name.size())
    return result;  // no length, or nothing but digits: not mangled
  result.mangled = true;
  result.base = name.substr(pos, length);
  pos += length;
  bool isUnsigned = false;
  while (pos < name.size() && readParam(name, pos, result.unsignedParams, isUnsigned))
    result.unsignedParams.push_back(isUnsigned);
  return result;
}

std::string typeCode(llvm::Type *type, bool isUnsigned) {
  if (type->isVoidTy())
    return "v";
  if (type->isFloatTy())
    return "f";
  if (type->isDoubleTy())
    return "d";
  if (auto *integer = llvm::dyn_cast<llvm::IntegerType>(type)) {
    switch (integer->getBitWidth()) {
    case 1: return "b";
    case 8: return isUnsigned ? "h" : "c";
    case 16: return isUnsigned ? "t" : "s";
    case 32: return isUnsigned ? "j" : "i";
    // Every integer width not listed above shares the 64-bit codes.
    default: return isUnsigned ? "m" : "l";
    }
  }
  if (auto *vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
    return "Dv" + std::to_string(vector->getNumElements()) + "_" +
           typeCode(vector->getElementType(), isUnsigned);
  if (auto *array = llvm::dyn_cast<llvm::ArrayType>(type))
    return "A" + std::to_string(array->getNumElements()) + "_" +
           typeCode(array->getElementType(), isUnsigned);
  if (auto *pointer = llvm::dyn_cast<llvm::PointerType>(type)) {
    static const char *const qualifiers[] = {"", "U8CLglobal", "U10CLconstant",
                                             "U7CLlocal", "U9CLgeneric"};
    unsigned space = pointer->getAddressSpace();
    std::string code = "P";
    // Address space 0 and those above 4 are spelled without a qualifier.
    code += space < 5 ? qualifiers[space] : "";
    // An opaque pointer has no element type to ask for, so it is spelled as a pointer to i8:
    // "PU8CLglobalc" in address space 1 when signed.
    llvm::Type *element = pointer->isOpaque()
                              ? llvm::Type::getInt8Ty(type->getContext())
                              : pointer->getNonOpaquePointerElementType();
    return code + typeCode(element, isUnsigned);
  }
  if (auto *structure = llvm::dyn_cast<llvm::StructType>(type))
    if (structure->hasName()) {
      // Characters such as the dot in "struct.event" become underscores before the length is
      // counted, giving "12struct_event".
      std::string name = identifierSafe(structure->getName());
      return std::to_string(name.size()) + name;
    }
  // Half has no test of its own above and ends up here.
  return "Dh";
}

// The mangling holds no result type, so the result is always coded as signed: "_Z3absj" at i32
// (i32) becomes "__ksxv_abs__i_j".
std::string variantName(const BuiltinName &name, llvm::FunctionType *type) {
  std::string result = "__ksxv_" + name.base + "__" + typeCode(type->getReturnType(), false) +
                       "_";
  for (unsigned i = 0; i < type->getNumParams(); ++i) {
    bool isUnsigned = i < name.unsignedParams.size() && name.unsignedParams[i];
    result += typeCode(type->getParamType(i), isUnsigned);
  }
  return result;
}

std::string standardName(const BuiltinName &name, llvm::FunctionType *type) {
  if (!name.mangled || type->getNumParams() == 0)
    return "";
  // The codes come from the call's type, not from the old name: "_Z3powff" called at half becomes
  // "_Z3powDhDh".
  std::string result = "_Z" + std::to_string(name.base.size()) + name.base;
  for (unsigned i = 0; i < type->getNumParams(); ++i) {
    llvm::Type *param = type->getParamType(i);
    if (param->isPointerTy())
      return "";
    bool isUnsigned = i < name.unsignedParams.size() && name.unsignedParams[i];
    result += typeCode(param, isUnsigned);
  }
  return result;
}

}  // namespace ksxocl::spir
