// The device builtin library supplies the bodies kernels only declare.
#include "Passes.h"

#include <llvm/Linker/Linker.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

namespace ksxocl::spir {

bool linkDeviceLibrary(llvm::Module &module, const llvm::Module &library, std::string &log) {
  std::unique_ptr<llvm::Module> copy = llvm::CloneModule(library);
  copy->setTargetTriple(module.getTargetTriple());
  copy->setDataLayout(module.getDataLayout());
  // Only what the kernel needs; the library's module-level metadata stays behind.
  while (!copy->named_metadata_empty())
    copy->eraseNamedMetadata(&*copy->named_metadata_begin());
  if (llvm::Linker::linkModules(module, std::move(copy), llvm::Linker::LinkOnlyNeeded)) {
    log += "the device builtin library cannot be linked into the module\n";
    return false;
  }
  return true;
}

}  // namespace ksxocl::spir
