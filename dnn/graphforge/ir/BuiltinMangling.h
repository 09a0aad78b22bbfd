//===- BuiltinMangling.h - Device builtin names ----------------------------===//
//
// Device builtins are found by the device compiler under Itanium-style mangled
// names: "_Z", the length of the base name, the base name, one code per
// parameter. The signedness of an integer is not part of its LLVM type, so it
// travels beside the type in a BuiltinParam; reading a name back recovers the
// base name and each parameter's type and signedness.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_BUILTINMANGLING_H
#define GRAPHFORGE_BUILTINMANGLING_H

#include <cstddef>
#include <string>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/SmallVector.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/Support/raw_ostream.h>

namespace llvm {
class Function;
class FunctionType;
class LLVMContext;
class Module;
class Type;
} // namespace llvm

struct BuiltinParam {
  llvm::Type *type = nullptr; ///< nullptr: a parameter that could not be read
  bool isSigned = true;
};

/// A demangled name: the base name is a view into the mangled text.
struct BuiltinSignature {
  const char *name = nullptr;
  size_t length = 0;
  llvm::SmallVector<BuiltinParam, 4> params;

  llvm::StringRef BaseName() const { return llvm::StringRef(name, length); }
};

/// Appends the code of one parameter.
void MangleParamType(llvm::raw_ostream &out, const BuiltinParam &param);

/// "_Z", the base name's length, the base name, each parameter's code. No
/// parameters add nothing after the base name.
std::string MangleBuiltinName(llvm::StringRef base, llvm::ArrayRef<BuiltinParam> params);

/// Reads one parameter from the front of `text` (consumed in place). `earlier`
/// are the parameters read so far (for substitutions); struct names are looked up
/// in the context of `module` (none without a module).
BuiltinParam DemangleParamType(llvm::LLVMContext &context, llvm::ArrayRef<BuiltinParam> earlier,
                               llvm::StringRef &text, const llvm::Module *module);

/// Splits a name into base name and parameters; a name that is not mangled is
/// its own base name with no parameters.
BuiltinSignature DemangleBuiltinName(llvm::LLVMContext &context, llvm::StringRef name,
                                     const llvm::Module *module);

/// The module's function `name` of `type`, declared (no body, nounwind) when
/// missing. Returns nullptr when a function of that name exists with another
/// type. Builtins declared under their plain names go through here.
llvm::Function *GetOrInsertNamedBuiltin(llvm::Module *module, llvm::StringRef name,
                                        llvm::FunctionType *type);

/// The module's function named MangleBuiltinName(base, params), declared (no
/// body, nounwind) when missing, returning `result` (void when null). Returns
/// nullptr when a function of that name exists with another type.
llvm::Function *GetOrInsertBuiltin(llvm::Module *module, llvm::StringRef base,
                                   const BuiltinParam *params, size_t count,
                                   llvm::Type *result);

#endif // GRAPHFORGE_BUILTINMANGLING_H
