// Builtin names as kernels write them: "_Z<length><base><parameter codes>" or plain.
#pragma once

#include <string>
#include <vector>

namespace llvm {
class FunctionType;
class Type;
}  // namespace llvm

namespace ksxocl::spir {

struct BuiltinName {
  std::string base;                 // the name without mangling
  bool mangled = false;             // written as "_Z<length><base>..."
  std::vector<bool> unsignedParams; // per parameter read from the mangling
};

// Reads a builtin name. Only the base name and the signedness of the parameters are
// taken; unreadable parameter text ends the parameter list.
BuiltinName readBuiltinName(const std::string &name);

// The code of a type in a builtin name ("i", "j", "Dh", "PU8CLglobalf", ...).
std::string typeCode(llvm::Type *type, bool isUnsigned);

// The device library's name for `base` at type `type`:
// "__ksxv_<base>__<result code>_<parameter codes>".
std::string variantName(const BuiltinName &name, llvm::FunctionType *type);

// The standard mangled name of `base` for the parameter types of `type`, or "" when a
// parameter is a pointer (whose mangling differs between compilers) or there is none.
std::string standardName(const BuiltinName &name, llvm::FunctionType *type);

}  // namespace ksxocl::spir
