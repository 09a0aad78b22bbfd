/*
 * Turns a vbk or vbk64 bitcode module into SPIR bitcode, with a list of its kernels. A cheap test
 * reads only the target triple; the full rewrite parses and verifies the module, runs the passes
 * over it in place, verifies it again and serializes it. The input and the builtin library live in
 * one LLVM context, since linking needs both there. Each step appends its problems to one shared
 * log, and the first failure ends the work with `ok` still false.
 */
#include "ModuleRewrite.h"

#include "Passes.h"
#include "WorkGroupShape.h"

#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

namespace ksxocl::spir {
namespace {

llvm::MemoryBufferRef bufferOf(const unsigned char *bytes, size_t size, const char *name) {
  return llvm::MemoryBufferRef(
      llvm::StringRef(reinterpret_cast<const char *>(bytes), size), name);
}

// The size test comes first because the magic number check reads four bytes without looking at the
// length.
bool isBitcode(const unsigned char *bytes, size_t size) {
  return bytes && size >= 4 &&
         llvm::isBitcode(bytes, bytes + size);
}

std::unique_ptr<llvm::Module> parse(llvm::LLVMContext &context, const unsigned char *bytes,
                                    size_t size, const char *what, std::string &log) {
  llvm::Expected<std::unique_ptr<llvm::Module>> module =
      llvm::parseBitcodeFile(bufferOf(bytes, size, what), context);
  if (!module) {
    // toString also consumes the error; an llvm::Error dropped unhandled aborts in builds with
    // LLVM's checks on.
    log += std::string("the ") + what + " cannot be read: " +
           llvm::toString(module.takeError()) + "\n";
    return nullptr;
  }
  return std::move(*module);
}

// Runs the IR verifier; its findings go to the build log.
bool verify(const llvm::Module &module, const char *what, std::string &log) {
  std::string problems;
  llvm::raw_string_ostream out(problems);
  // verifyModule returns true when the module is broken, hence the inverted test.
  if (!llvm::verifyModule(module, &out))
    return true;
  log += std::string("error: ") + what + " is not valid LLVM IR:\n" + out.str();
  if (!log.empty() && log.back() != '\n')
    log += '\n';
  return false;
}

}  // namespace

bool isPackageModule(const unsigned char *bytes, size_t size) {
  if (!isBitcode(bytes, size))
    return false;
  llvm::Expected<std::string> triple =
      llvm::getBitcodeTargetTriple(bufferOf(bytes, size, "kernel module"));
  if (!triple) {
    llvm::consumeError(triple.takeError());
    return false;
  }
  return *triple == "vbk64" || *triple == "vbk";
}

RewrittenModule rewritePackageModule(const unsigned char *bytes, size_t size,
                                     DeviceLibrary library64, DeviceLibrary library32) {
  RewrittenModule result;
  std::string &log = result.log;
  // Declared before the modules so that it is destroyed after them; they must not outlive their
  // context.
  llvm::LLVMContext context;
  context.setOpaquePointers(false);

  std::unique_ptr<llvm::Module> module = parse(context, bytes, size, "kernel module", log);
  if (!module || !verify(*module, "the kernel module", log))
    return result;
  // Chosen now, because retargetToSpir replaces the triple this test reads.
  DeviceLibrary library = module->getTargetTriple() == "vbk" ? library32 : library64;
  std::unique_ptr<llvm::Module> builtins = loadDeviceLibrary(context, library, log);
  if (!builtins)
    return result;

  // Builtins are bound before the library is linked, and local variables named only
  // once inlining has settled which kernel uses them.
  std::set<std::string> takers;
  // The && chain stops at the first failing pass. Kernels must be marked before retargetToSpir,
  // which makes every function not yet spir_kernel a SPIR_FUNC, and `builtins` is gone once
  // linkDeviceLibrary has taken it.
  bool reshaped = attachKernelArgMetadata(*module, log) &&
                  resolveBuiltinVariants(*module, *builtins, log) &&
                  retargetToSpir(*module, log) &&
                  linkDeviceLibrary(*module, std::move(builtins), log) &&
                  passLaunchRecord(*module, takers, log) &&
                  nameLocalGlobalsAfterKernels(*module, log);
  if (!reshaped || !verify(*module, "the rewritten kernel module", log))
    return result;

  for (const llvm::Function &function : *module) {
    if (function.getCallingConv() != llvm::CallingConv::SPIR_KERNEL ||
        function.isDeclaration())
      continue;
    RewrittenModule::Kernel kernel;
    kernel.name = function.getName().str();
    kernel.takesLaunchRecord = takers.count(kernel.name) != 0;
    // The hidden parameters are already in the signature here: a kernel with 3 arguments of its
    // own that takes the record has 12, and 12 - 9 gives 3.
    kernel.visibleArgs =
        function.arg_size() - (kernel.takesLaunchRecord ? kLaunchRecordFields : 0);
    kernel.observesWorkGroups = observesWorkGroups(function);
    result.kernels.push_back(kernel);
  }

  llvm::SmallVector<char, 0> buffer;
  llvm::raw_svector_ostream out(buffer);
  llvm::WriteBitcodeToFile(*module, out);
  result.spir.assign(buffer.begin(), buffer.end());
  result.ok = true;
  return result;
}

}  // namespace ksxocl::spir
