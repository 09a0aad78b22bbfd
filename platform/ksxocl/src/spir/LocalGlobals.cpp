// The runtime gives each work-group its own copy of a work-group-local variable only
// when the variable is named "<kernel>.<variable>"; under any other name concurrently
// running work-groups share one copy.
#include "Passes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <map>
#include <set>
#include <vector>

namespace ksxocl::spir {
namespace {

constexpr unsigned kLocalAddressSpace = 3;

// The functions that use `value`, looking through constant expressions.
void collectUsingFunctions(const llvm::Value &value, std::set<const llvm::Function *> &out) {
  for (const llvm::User *user : value.users()) {
    if (auto *instruction = llvm::dyn_cast<llvm::Instruction>(user))
      out.insert(instruction->getFunction());
    else if (llvm::isa<llvm::ConstantExpr>(user))
      collectUsingFunctions(*user, out);
  }
}

// For each function, the kernels whose call tree reaches it.
std::map<const llvm::Function *, std::set<const llvm::Function *>>
kernelsReaching(const llvm::Module &module) {
  std::map<const llvm::Function *, std::set<const llvm::Function *>> reached;
  for (const llvm::Function &kernel : module) {
    if (kernel.getCallingConv() != llvm::CallingConv::SPIR_KERNEL || kernel.isDeclaration())
      continue;
    std::vector<const llvm::Function *> work{&kernel};
    while (!work.empty()) {
      const llvm::Function *function = work.back();
      work.pop_back();
      if (!reached[function].insert(&kernel).second)
        continue;
      for (const llvm::BasicBlock &block : *function)
        for (const llvm::Instruction &instruction : block)
          if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
            if (const llvm::Function *callee = call->getCalledFunction())
              if (!callee->isDeclaration())
                work.push_back(callee);
    }
  }
  return reached;
}

}  // namespace

bool nameLocalGlobalsAfterKernels(llvm::Module &module, std::string &log) {
  auto reached = kernelsReaching(module);
  bool ok = true;
  for (llvm::GlobalVariable &global : module.globals()) {
    if (global.getAddressSpace() != kLocalAddressSpace)
      continue;
    std::set<const llvm::Function *> users, kernels;
    collectUsingFunctions(global, users);
    for (const llvm::Function *user : users)
      kernels.insert(reached[user].begin(), reached[user].end());
    if (kernels.empty())
      continue;
    if (kernels.size() > 1) {
      log += "work-group-local variable \"" + global.getName().str() +
             "\" is used by more than one kernel\n";
      ok = false;
      continue;
    }
    std::string prefix = (*kernels.begin())->getName().str() + ".";
    if (global.getName().startswith(prefix))
      continue;
    std::string name = prefix + global.getName().str();
    global.setName(name);
    // Other modules never see these; keep a link-once copy from being merged away.
    global.setLinkage(llvm::GlobalValue::InternalLinkage);
  }
  return ok;
}

}  // namespace ksxocl::spir
