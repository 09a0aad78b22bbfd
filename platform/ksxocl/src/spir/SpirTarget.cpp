// The package's target ("vbk64", "vbk") is SPIR with the package's own data layout; the
// runtime's compiler takes it as SPIR once it is named so.
#include "Passes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <cstdlib>

namespace ksxocl::spir {
namespace {

constexpr const char *kSpir64Layout =
    "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024";
constexpr const char *kSpir32Layout =
    "e-p:32:32-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-"
    "v1024:1024";

llvm::MDNode *versionPair(llvm::LLVMContext &context, unsigned major, unsigned minor) {
  llvm::Type *i32 = llvm::Type::getInt32Ty(context);
  return llvm::MDNode::get(
      context, {llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, major)),
                llvm::ConstantAsMetadata::get(llvm::ConstantInt::get(i32, minor))});
}

// "opencl.ocl.version" as SPIR writes it: {i32 major, i32 minor}, not the text "2.0".
void rewriteOpenCLVersion(llvm::Module &module) {
  llvm::LLVMContext &context = module.getContext();
  unsigned major = 2, minor = 0;
  if (llvm::NamedMDNode *version = module.getNamedMetadata("opencl.ocl.version")) {
    for (llvm::MDNode *entry : version->operands())
      if (entry->getNumOperands() == 1)
        if (auto *text = llvm::dyn_cast_or_null<llvm::MDString>(entry->getOperand(0).get())) {
          std::string value = text->getString().str();
          char *end = nullptr;
          major = std::strtoul(value.c_str(), &end, 10);
          minor = *end == '.' ? std::strtoul(end + 1, nullptr, 10) : 0;
        }
    module.eraseNamedMetadata(version);
  }
  module.getOrInsertNamedMetadata("opencl.ocl.version")
      ->addOperand(versionPair(context, major, minor));
  if (!module.getNamedMetadata("opencl.spir.version"))
    module.getOrInsertNamedMetadata("opencl.spir.version")
        ->addOperand(versionPair(context, 1, 2));
}

}  // namespace

bool retargetToSpir(llvm::Module &module, std::string &log) {
  std::string triple = module.getTargetTriple();
  if (triple == "vbk64") {
    module.setTargetTriple("spir64-unknown-unknown");
    module.setDataLayout(kSpir64Layout);
  } else if (triple == "vbk") {
    module.setTargetTriple("spir-unknown-unknown");
    module.setDataLayout(kSpir32Layout);
  } else {
    log += "target triple \"" + triple + "\" is not \"vbk64\" or \"vbk\"\n";
    return false;
  }
  rewriteOpenCLVersion(module);

  // Kernels were marked by attachKernelArgMetadata; everything else is a SPIR function,
  // and every call uses its callee's convention (a mismatch is undefined behaviour).
  for (llvm::Function &function : module)
    if (!function.isIntrinsic() &&
        function.getCallingConv() != llvm::CallingConv::SPIR_KERNEL)
      function.setCallingConv(llvm::CallingConv::SPIR_FUNC);
  for (llvm::Function &function : module)
    for (llvm::BasicBlock &block : function)
      for (llvm::Instruction &instruction : block)
        if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
          if (llvm::Function *callee = call->getCalledFunction())
            call->setCallingConv(callee->getCallingConv());
  return true;
}

}  // namespace ksxocl::spir
