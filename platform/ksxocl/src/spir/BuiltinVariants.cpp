// A builtin may be declared at different IR types by different kernels, and even called
// at a second type through a cast in one module (for example "_Z20get_global_linear_id"
// at int and at pointer width, or "_Z3powff" at half). One name cannot be linked at two
// types, so each call is bound to a name that means exactly its type.
#include "BuiltinNames.h"
#include "Passes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Module.h>

#include <map>
#include <vector>

namespace ksxocl::spir {
namespace {

// The name a call of `declared` at `type` is bound to: the library's variant for that
// type, else the standard mangling of the type, else the declared name itself.
std::string boundName(const llvm::Function &declared, llvm::FunctionType *type,
                      const llvm::Module &library) {
  BuiltinName name = readBuiltinName(declared.getName().str());
  // printf is variadic and never overloaded: the runtime knows it by its plain name.
  if (name.base == "printf" && type->isVarArg())
    return "printf";
  std::string variant = variantName(name, type);
  if (const llvm::Function *defined = library.getFunction(variant))
    if (!defined->isDeclaration())
      return variant;
  std::string standard = standardName(name, type);
  if (!standard.empty())
    return standard;
  return declared.getName().str();
}

std::string describe(llvm::Type *type) {
  std::string text;
  llvm::raw_string_ostream out(text);
  type->print(out);
  return out.str();
}

}  // namespace

bool resolveBuiltinVariants(llvm::Module &module, const llvm::Module &library,
                            std::string &log) {
  std::vector<llvm::Function *> declarations;
  for (llvm::Function &function : module)
    if (function.isDeclaration() && !function.isIntrinsic() && !function.use_empty())
      declarations.push_back(&function);

  bool ok = true;
  for (llvm::Function *declared : declarations) {
    // The calls of the builtin, by the type they call it at.
    std::map<llvm::FunctionType *, std::vector<llvm::CallBase *>> callsByType;
    for (llvm::User *user : declared->users()) {
      std::vector<llvm::User *> callers{user};
      if (auto *cast = llvm::dyn_cast<llvm::ConstantExpr>(user))
        if (cast->isCast())
          callers.assign(cast->user_begin(), cast->user_end());
      for (llvm::User *caller : callers)
        if (auto *call = llvm::dyn_cast<llvm::CallBase>(caller))
          if (call->getCalledOperand()->stripPointerCasts() == declared)
            callsByType[call->getFunctionType()].push_back(call);
    }

    for (auto &[type, calls] : callsByType) {
      std::string target = boundName(*declared, type, library);
      // Linking a definition of another type would leave a call through a cast.
      if (const llvm::Function *defined = library.getFunction(target))
        if (defined->getFunctionType() != type) {
          log += "builtin \"" + declared->getName().str() + "\" is called as " +
                 describe(type) + " but the device library defines \"" + target +
                 "\" as " + describe(defined->getFunctionType()) + "\n";
          ok = false;
          continue;
        }
      if (target == declared->getName() && type == declared->getFunctionType()) {
        for (llvm::CallBase *call : calls)
          call->setCalledOperand(declared);
        continue;
      }
      llvm::Function *bound = module.getFunction(target);
      if (bound && bound->getFunctionType() != type) {
        log += "builtin \"" + target + "\" is declared at two types, " +
               describe(bound->getFunctionType()) + " and " + describe(type) + "\n";
        ok = false;
        continue;
      }
      if (!bound) {
        bound = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, target,
                                       module);
        bound->setAttributes(declared->getAttributes());
        bound->setCallingConv(declared->getCallingConv());
      }
      for (llvm::CallBase *call : calls)
        call->setCalledOperand(bound);
    }
  }

  // Declarations whose every call moved elsewhere; casts left without users go first.
  for (llvm::Function *declared : declarations) {
    declared->removeDeadConstantUsers();
    if (declared->use_empty())
      declared->eraseFromParent();
  }
  return ok;
}

}  // namespace ksxocl::spir
