// The device builtin library supplies the bodies kernels only declare.
#include "Passes.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

namespace ksxocl::spir {

std::unique_ptr<llvm::Module> loadDeviceLibrary(llvm::LLVMContext &context,
                                                DeviceLibrary library, std::string &log) {
  // The library's bytes live as long as the process, as the lazy module needs them to.
  llvm::MemoryBufferRef bytes(
      llvm::StringRef(reinterpret_cast<const char *>(library.bytes), library.size),
      "device builtin library");
  llvm::Expected<std::unique_ptr<llvm::Module>> module =
      llvm::getLazyBitcodeModule(bytes, context);
  if (!module) {
    log += "the device builtin library cannot be read: " +
           llvm::toString(module.takeError()) + "\n";
    return nullptr;
  }
  return std::move(*module);
}

bool linkDeviceLibrary(llvm::Module &module, std::unique_ptr<llvm::Module> library,
                       std::string &log) {
  library->setTargetTriple(module.getTargetTriple());
  library->setDataLayout(module.getDataLayout());
  // Only what the kernel needs; the library's module-level metadata stays behind.
  while (!library->named_metadata_empty())
    library->eraseNamedMetadata(&*library->named_metadata_begin());
  if (llvm::Linker::linkModules(module, std::move(library), llvm::Linker::LinkOnlyNeeded)) {
    log += "the device builtin library cannot be linked into the module\n";
    return false;
  }
  return true;
}

}  // namespace ksxocl::spir
