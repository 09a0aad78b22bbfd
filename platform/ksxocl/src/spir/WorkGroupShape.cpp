#include "WorkGroupShape.h"

#include "BuiltinNames.h"

#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/InstrTypes.h>

#include <set>
#include <vector>

namespace ksxocl::spir {
namespace {

constexpr unsigned kLocalAddressSpace = 3;

bool isLocalPointer(const llvm::Type *type) {
  if (auto *vector = llvm::dyn_cast<llvm::VectorType>(type))
    type = vector->getElementType();
  auto *pointer = llvm::dyn_cast<llvm::PointerType>(type);
  return pointer && pointer->getAddressSpace() == kLocalAddressSpace;
}

// A value that is, or (through constant expressions) is made from, a pointer into
// work-group-local memory, or one of the SPIR-V builtin variables (which hold the
// work-item's ids and sizes).
bool reachesLocalMemory(const llvm::Value *value) {
  if (isLocalPointer(value->getType()))
    return true;
  if (auto *global = llvm::dyn_cast<llvm::GlobalVariable>(value))
    return global->getName().startswith("__spirv_");
  auto *constant = llvm::dyn_cast<llvm::Constant>(value);
  if (!constant || llvm::isa<llvm::GlobalValue>(constant))
    return false;
  for (const llvm::Value *operand : constant->operands())
    if (reachesLocalMemory(operand))
      return true;
  return false;
}

// True when a builtin of this name (unmangled, e.g. "get_local_id") may depend on the
// work-group shape: everything but the global work-item queries among the "get_"
// queries, and every builtin whose name speaks of groups, local memory, barriers,
// fences, device-side enqueue or pipes, or that is a SPIR-V builtin.
bool builtinObservesWorkGroups(llvm::StringRef baseName) {
  static const char *const kGlobalQueries[] = {"get_global_id", "get_global_size",
                                               "get_global_offset", "get_global_linear_id",
                                               "get_work_dim"};
  for (const char *query : kGlobalQueries)
    if (baseName == query)
      return false;
  if (baseName.startswith("get_"))
    return true;
  static const char *const kTellingWords[] = {"group", "local", "barrier", "fence",
                                              "enqueue", "ndrange", "pipe", "spirv"};
  for (const char *word : kTellingWords)
    if (baseName.contains_insensitive(word))
      return true;
  return false;
}

// A call the kernel's shape may show through; `defined` collects called functions
// with a body, to be looked at in turn.
bool callObserves(const llvm::CallBase &call, std::vector<const llvm::Function *> &defined) {
  const llvm::Value *target = call.getCalledOperand()->stripPointerCasts();
  auto *callee = llvm::dyn_cast<llvm::Function>(target);
  if (!callee)
    return true;  // through a pointer, or inline assembly
  if (callee->isIntrinsic())
    return callee->isTargetIntrinsic();
  if (!callee->isDeclaration()) {
    defined.push_back(callee);
    return false;
  }
  return builtinObservesWorkGroups(readBuiltinName(callee->getName().str()).base);
}

bool functionObserves(const llvm::Function &function,
                      std::vector<const llvm::Function *> &defined) {
  for (const llvm::Argument &argument : function.args())
    if (isLocalPointer(argument.getType()))
      return true;
  for (const llvm::Instruction &instruction : llvm::instructions(function)) {
    if (isLocalPointer(instruction.getType()))
      return true;
    for (const llvm::Value *operand : instruction.operands())
      if (reachesLocalMemory(operand))
        return true;
    if (auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction))
      if (callObserves(*call, defined))
        return true;
  }
  return false;
}

}  // namespace

bool observesWorkGroups(const llvm::Function &kernel) {
  std::set<const llvm::Function *> seen{&kernel};
  std::vector<const llvm::Function *> work{&kernel};
  while (!work.empty()) {
    const llvm::Function *function = work.back();
    work.pop_back();
    std::vector<const llvm::Function *> callees;
    if (functionObserves(*function, callees))
      return true;
    for (const llvm::Function *callee : callees)
      if (seen.insert(callee).second)
        work.push_back(callee);
  }
  return false;
}

}  // namespace ksxocl::spir
