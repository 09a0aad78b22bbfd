//===- BuiltinDemangling.cpp - Reading builtin names back ------------------===//
//
// The reader never fails loudly: unreadable text yields a parameter without a
// type (or a 64-bit unsigned integer for an unknown letter), and every step
// consumes at least one character, so reading always ends.
//
//===----------------------------------------------------------------------===//

#include "ir/BuiltinMangling.h"

#include <cctype>

#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/// Consumes a run of decimal digits and returns its value.
size_t ReadNumber(StringRef &text) {
  // "12ab" gives 12 and leaves "ab"; text that does not start with a digit gives 0 and stays
  // untouched. The result may exceed what is left of the text, so callers clamp it.
  size_t value = 0;
  while (!text.empty() && IsDigit(text.front())) {
    value = value * 10 + size_t(text.front() - '0');
    text = text.drop_front();
  }
  return value;
}

/// The element count of "Dv": one digit decides it.
unsigned ReadVectorCount(StringRef &text) {
  if (text.empty())
    return 0;
  char digit = text.front();
  text = text.drop_front();
  // The digits 5 to 9 all give 8. A character that is not a digit gives 0, which DemangleParamType
  // turns into a parameter without a type.
  switch (digit) {
  case '2': return 2;
  case '3': return 3;
  case '4': return 4;
  case '1':
    if (!text.empty())
      text = text.drop_front(); // the "6" of 16
    return 16;
  case '0': return 2;
  default: return IsDigit(digit) ? 8 : 0;
  }
}

BuiltinParam ScalarParam(LLVMContext &context, char code) {
  switch (code) {
  // Bool is unsigned so that widening it gives 1 and not -1. Floating-point types are marked
  // signed.
  case 'b': return {Type::getInt1Ty(context), false};
  case 'c': return {Type::getInt8Ty(context), true};
  case 'h': return {Type::getInt8Ty(context), false};
  case 's': return {Type::getInt16Ty(context), true};
  case 't': return {Type::getInt16Ty(context), false};
  case 'i': return {Type::getInt32Ty(context), true};
  case 'j': return {Type::getInt32Ty(context), false};
  case 'l':
  case 'x': return {Type::getInt64Ty(context), true};
  case 'f': return {Type::getFloatTy(context), true};
  case 'd': return {Type::getDoubleTy(context), true};
  // A name ending in "v", as in "_Z3foov", thus yields one parameter of void type and not an empty
  // list.
  case 'v': return {Type::getVoidTy(context), true};
  default: return {Type::getInt64Ty(context), false}; // "m" and unknown letters
  }
}

unsigned ReadAddressSpace(StringRef &text) {
  // These spellings must match what AddressSpaceQualifier writes. None is a prefix of another, so
  // their order does not matter, and text that matches none is left unread and means address space
  // 0.
  static const struct {
    const char *qualifier;
    unsigned addressSpace;
  } kQualifiers[] = {{"U8CLglobal", 1}, {"U10CLconstant", 2}, {"U7CLlocal", 3}, {"U9CLgeneric", 4}};
  for (const auto &q : kQualifiers) {
    if (text.consume_front(q.qualifier))
      return q.addressSpace;
  }
  return 0;
}

BuiltinParam ReadSubstitution(ArrayRef<BuiltinParam> earlier, StringRef &text) {
  // "S_" is the first parameter; "S" c "_" is parameter v + 1.
  size_t number = 0;
  if (!text.empty() && text.front() == '_') {
    text = text.drop_front();
  } else if (!text.empty()) {
    char c = text.front();
    text = text.drop_front();
    // "S_" keeps the number 0, so "S0_" is 1 and names the second parameter.
    if (IsDigit(c))
      number = size_t(c - '0') + 1;
    else if (c >= 'a' && c <= 'z')
      number = size_t(c - 'a') + 1;
    else if (c >= 'A')
      number = size_t(c - 'A') + 1;
    else
      return {nullptr, true}; // no parameter has a negative number
    text.consume_front("_");
  } else {
    return {nullptr, true};
  }
  // The parameter being read is not in `earlier` yet, so "S0_" after a single finished parameter
  // has nothing to refer to and yields no type.
  if (number >= earlier.size())
    return {nullptr, true};
  // The copy brings the signedness along with the type.
  return earlier[number];
}

} // namespace

BuiltinParam DemangleParamType(LLVMContext &context, ArrayRef<BuiltinParam> earlier,
                               StringRef &text, const Module *module) {
  // The qualifiers have no counterpart in an LLVM type. Nested types pass through here too, so
  // "PKf" and "Pf" both read as a pointer to float.
  while (!text.empty() && (text.front() == 'K' || text.front() == 'V'))
    text = text.drop_front(); // const and volatile qualifiers
  if (text.empty())
    return {nullptr, true};

  char code = text.front();
  // A leading digit means a struct written as length and name, such as "3Foo". A "0" is excluded
  // and falls through to the scalar codes.
  if (code >= '1' && code <= '9') {
    size_t length = ReadNumber(text);
    StringRef name = text.take_front(length);
    // The length comes from the text and may be larger than what remains, and drop_front must not
    // be asked for more than there is.
    text = text.drop_front(std::min(length, text.size()));
    // Only a struct that already exists in the context is found; otherwise the type is null, but
    // the name is still consumed, so the following parameters are read correctly.
    StructType *structure = module ? StructType::getTypeByName(context, name) : nullptr;
    return {structure, true};
  }
  text = text.drop_front();
  switch (code) {
  case 'D': {
    if (text.consume_front("h"))
      return {Type::getHalfTy(context), true};
    text = text.drop_front(); // the "v" of a vector
    unsigned count = ReadVectorCount(text);
    text.consume_front("_");
    // For "Dv4_f" the count is 4 and the separator is gone by now, so this reads "f" and the
    // result is a vector of four floats. The vector takes its element's sign: "Dv2_j" is unsigned.
    BuiltinParam element = DemangleParamType(context, earlier, text, module);
    if (!element.type || count == 0 || !VectorType::isValidElementType(element.type))
      return {nullptr, element.isSigned};
    return {FixedVectorType::get(element.type, count), element.isSigned};
  }
  case 'P': {
    // The qualifier stands between "P" and the pointee, so it has to be read first.
    // "PU8CLglobalKf" gives address space 1 and then float.
    unsigned addressSpace = ReadAddressSpace(text);
    BuiltinParam pointee = DemangleParamType(context, earlier, text, module);
    if (!pointee.type)
      return {nullptr, pointee.isSigned};
    // LLVM has no pointer to void, so i8 takes its place.
    Type *element = pointee.type->isVoidTy() ? Type::getInt8Ty(context) : pointee.type;
    // A pointer carries the sign of what it points to: "Pj" is marked unsigned, "Pi" signed.
    return {PointerType::get(element, addressSpace), pointee.isSigned};
  }
  case 'S':
    return ReadSubstitution(earlier, text);
  default:
    return ScalarParam(context, code);
  }
}

BuiltinSignature DemangleBuiltinName(LLVMContext &context, StringRef name, const Module *module) {
  BuiltinSignature signature;
  // The whole name is the default answer, which the early returns below hand back unchanged for
  // plain names.
  signature.name = name.data();
  signature.length = name.size();
  if (name.size() < 2 || !name.startswith("_Z"))
    return signature;

  StringRef text = name.drop_front(2);
  // An "L" before the length marks a name with internal linkage and is not part of the base name.
  if (!text.empty() && text.front() == 'L')
    text = text.drop_front();
  if (text.find_first_not_of("0123456789") == StringRef::npos)
    return signature; // "_Z" followed only by digits is not a mangled name

  size_t length = ReadNumber(text);
  StringRef base = text.take_front(length);
  // The base may be shorter than the stated length when the text ends early, so its real size is
  // dropped. "_Z3fooPfj" gives the base "foo" and leaves "Pfj", read as a float pointer and an
  // unsigned 32-bit integer.
  text = text.drop_front(base.size());
  signature.name = base.data();
  signature.length = base.size();
  while (!text.empty()) {
    BuiltinParam param = DemangleParamType(context, signature.params, text, module);
    // The new parameter is added only after it has been read in full, since the reader holds a
    // view of this same list.
    signature.params.push_back(param);
  }
  return signature;
}
