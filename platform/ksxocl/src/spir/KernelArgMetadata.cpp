// Kernels name themselves in the module-level "opencl.kernels" tuples (function, six
// kernel_arg_* lists, work sizes). The runtime reads kernel_arg_* metadata from the
// kernel function only, and fails hard on the tuples, so they are moved.
#include "Passes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <vector>

namespace ksxocl::spir {
namespace {

std::string tupleName(const llvm::MDNode &tuple) {
  if (tuple.getNumOperands() == 0)
    return "";
  if (auto *name = llvm::dyn_cast_or_null<llvm::MDString>(tuple.getOperand(0).get()))
    return name->getString().str();
  return "";
}

llvm::Function *tupleKernel(const llvm::MDNode &tuple) {
  if (tuple.getNumOperands() == 0)
    return nullptr;
  auto *value = llvm::dyn_cast_or_null<llvm::ValueAsMetadata>(tuple.getOperand(0).get());
  return value ? llvm::dyn_cast<llvm::Function>(value->getValue()->stripPointerCasts())
               : nullptr;
}

}  // namespace

bool attachKernelArgMetadata(llvm::Module &module, std::string &log) {
  llvm::NamedMDNode *kernels = module.getNamedMetadata("opencl.kernels");
  if (!kernels)
    return true;
  bool ok = true;
  for (llvm::MDNode *tuple : kernels->operands()) {
    llvm::Function *kernel = tupleKernel(*tuple);
    if (!kernel || kernel->isDeclaration()) {
      log += "an \"opencl.kernels\" entry does not name a kernel defined in the module\n";
      ok = false;
      continue;
    }
    kernel->setCallingConv(llvm::CallingConv::SPIR_KERNEL);
    for (unsigned i = 1; i < tuple->getNumOperands(); ++i) {
      auto *list = llvm::dyn_cast_or_null<llvm::MDNode>(tuple->getOperand(i).get());
      std::string name = list ? tupleName(*list) : "";
      if (name.rfind("kernel_arg_", 0) != 0) {
        // Work sizes ("reqd_work_group_size", "reqd_global_work_group_size") and the
        // like: launches carry their own sizes, and the runtime would hold a launch
        // split at a non-uniform edge against a required work-group size.
        if (!name.empty())
          log += "note: \"" + name + "\" of kernel \"" + kernel->getName().str() +
                 "\" is not passed on\n";
        continue;
      }
      std::vector<llvm::Metadata *> entries(list->op_begin() + 1, list->op_end());
      if (entries.size() != kernel->arg_size()) {
        log += "\"" + name + "\" of kernel \"" + kernel->getName().str() + "\" lists " +
               std::to_string(entries.size()) + " entries for " +
               std::to_string(kernel->arg_size()) + " parameters\n";
        ok = false;
        continue;
      }
      kernel->setMetadata(name, llvm::MDNode::get(module.getContext(), entries));
    }
  }
  module.eraseNamedMetadata(kernels);
  return ok;
}

}  // namespace ksxocl::spir
