// The verifier's complaints about a module, or "" when it is well formed, and a
// fault of the kind an emitter makes, for showing what happens to invalid IR.
#ifndef GRAPHFORGE_TESTS_VERIFY_MODULE_H
#define GRAPHFORGE_TESTS_VERIFY_MODULE_H

#include <string>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

inline std::string Verify(const llvm::Module &module) {
  std::string errors;
  llvm::raw_string_ostream os(errors);
  if (llvm::verifyModule(module, &os))
    return os.str();
  return "";
}

/// Stores an i32 through the kernel's last (output) pointer whatever its element
/// type, as an emitter does that reads a value of one type through a pointer of
/// another: invalid for any output that is not i32.
inline void StoreThroughMistypedPointer(llvm::Function &kernel) {
  llvm::Instruction *end = kernel.getEntryBlock().getTerminator();
  llvm::Value *output = kernel.getArg(kernel.arg_size() - 1);
  new llvm::StoreInst(llvm::ConstantInt::get(llvm::Type::getInt32Ty(kernel.getContext()), 7),
                      output, end);
}

#endif
