// The verifier's complaints about a module, or "" when it is well formed.
#ifndef GRAPHFORGE_TESTS_VERIFY_MODULE_H
#define GRAPHFORGE_TESTS_VERIFY_MODULE_H

#include <string>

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

#endif
