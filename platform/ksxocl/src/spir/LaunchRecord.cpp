// Kernels whose work-item functions must answer for a whole launch that the stand-in
// ran in pieces receive the launch record as hidden trailing parameters. The library
// reads it through __ksxocl_launch_value(field); its callers are inlined into the
// kernel so each call can be answered from the kernel's own parameters.
#include "ModuleRewrite.h"
#include "Passes.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstrTypes.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/Cloning.h>

#include <set>
#include <vector>

namespace ksxocl::spir {
namespace {

// The query is looked up by this exact name, so the library has to declare it so.
constexpr const char *kRecordQuery = "__ksxocl_launch_value";

// The calling convention is what marks a kernel here. attachKernelArgMetadata sets it on the
// kernels of the "opencl.kernels" tuples, so it has to be in place before this pass looks.
bool isKernel(const llvm::Function &function) {
  return function.getCallingConv() == llvm::CallingConv::SPIR_KERNEL &&
         !function.isDeclaration();
}

// Defined functions from which a call of `query` can be reached.
std::set<llvm::Function *> functionsReaching(llvm::Function &query) {
  // The walk goes from callee to caller, starting at the query. A function is queued only when
  // first inserted, so one reached along several paths is visited once. If a kernel calls a helper
  // that calls a library reader, all three end up in the set.
  std::set<llvm::Function *> reaching;
  std::vector<llvm::Function *> work{&query};
  while (!work.empty()) {
    llvm::Function *function = work.back();
    work.pop_back();
    for (llvm::User *user : function->users())
      if (auto *call = llvm::dyn_cast<llvm::CallBase>(user))
        if (reaching.insert(call->getFunction()).second)
          work.push_back(call->getFunction());
  }
  return reaching;
}

// Inlines into `kernel` every call of a function in `reaching`, until none is left.
bool inlineInto(llvm::Function &kernel, const std::set<llvm::Function *> &reaching) {
  // An inlined body may itself contain calls that reach the query, so the kernel is scanned again
  // until a pass changes nothing. This ends because OpenCL C has no recursion.
  for (bool changed = true; changed;) {
    changed = false;
    for (llvm::BasicBlock &block : kernel)
      for (llvm::Instruction &instruction : block) {
        auto *call = llvm::dyn_cast<llvm::CallBase>(&instruction);
        llvm::Function *callee = call ? call->getCalledFunction() : nullptr;
        // The query is only declared, so its calls stay in the kernel for answerQueries to
        // replace.
        if (!callee || callee->isDeclaration() || !reaching.count(callee))
          continue;
        llvm::InlineFunctionInfo info;
        if (!llvm::InlineFunction(*call, info).isSuccess())
          return false;
        changed = true;
        // Inlining splits the block and removes the call, so the instruction iterator can't be
        // used any further.
        break;
      }
  }
  return true;
}

// Appends `count` i64 parameters to a kernel's type and argument metadata; returns the
// new function, which takes the old one's name, body and attributes.
llvm::Function *appendRecordParameters(llvm::Function &kernel, unsigned count) {
  // A function's type is fixed when it is created, so more parameters mean a new function that
  // takes over the old one's parts.
  llvm::LLVMContext &context = kernel.getContext();
  llvm::Type *i64 = llvm::Type::getInt64Ty(context);
  std::vector<llvm::Type *> params(kernel.getFunctionType()->param_begin(),
                                   kernel.getFunctionType()->param_end());
  params.insert(params.end(), count, i64);
  auto *type = llvm::FunctionType::get(kernel.getReturnType(), params, false);
  // The old kernel still holds the name, so the new one starts nameless and takes it over once the
  // body has moved.
  llvm::Function *replacement =
      llvm::Function::Create(type, kernel.getLinkage(), "", kernel.getParent());
  replacement->copyAttributesFrom(&kernel);
  replacement->setCallingConv(kernel.getCallingConv());

  llvm::SmallVector<std::pair<unsigned, llvm::MDNode *>, 8> metadata;
  kernel.getAllMetadata(metadata);
  auto text = [&](const char *s) { return llvm::MDString::get(context, s); };
  llvm::SmallVector<llvm::StringRef, 8> names;
  context.getMDKindNames(names);
  for (auto &[kind, node] : metadata) {
    llvm::StringRef name = kind < names.size() ? names[kind] : "";
    std::vector<llvm::Metadata *> entries(node->op_begin(), node->op_end());
    // Lists with one entry per parameter have to grow with the parameters, or they would no longer
    // match the kernel's signature.
    if (name.startswith("kernel_arg_") && entries.size() == kernel.arg_size()) {
      // The added parameters are passed by value, hence address space 0, which is stored as an i32
      // constant while the other lists hold strings. "ulong" matches their i64 type.
      llvm::Metadata *extra =
          name == "kernel_arg_addr_space"
              ? static_cast<llvm::Metadata *>(llvm::ConstantAsMetadata::get(
                    llvm::ConstantInt::get(llvm::Type::getInt32Ty(context), 0)))
          : name == "kernel_arg_access_qual"                   ? text("none")
          : name == "kernel_arg_type" || name == "kernel_arg_base_type" ? text("ulong")
          : name == "kernel_arg_name"                          ? text("__ksxocl_launch")
                                                               : text("");
      entries.insert(entries.end(), count, extra);
    }
    replacement->setMetadata(kind, llvm::MDNode::get(context, entries));
  }

  // The body is moved, not cloned, so it still refers to the old arguments until the loop below
  // redirects them. Both argument lists are walked in step, which leaves `newArg` at the first
  // added parameter.
  replacement->getBasicBlockList().splice(replacement->begin(), kernel.getBasicBlockList());
  auto newArg = replacement->arg_begin();
  for (llvm::Argument &oldArg : kernel.args()) {
    newArg->takeName(&oldArg);
    oldArg.replaceAllUsesWith(&*newArg);
    ++newArg;
  }
  for (unsigned i = 0; i < count; ++i, ++newArg)
    newArg->setName("__ksxocl_launch." + std::to_string(i));
  replacement->takeName(&kernel);
  // Remaining uses expect the old function type, so they go through a cast. They must be
  // redirected before the old kernel is erased; after that only the returned function may be used.
  kernel.replaceAllUsesWith(llvm::ConstantExpr::getBitCast(replacement, kernel.getType()));
  kernel.eraseFromParent();
  return replacement;
}

// Answers every record query in `kernel` from its trailing parameters.
void answerQueries(llvm::Function &kernel, llvm::Function &query) {
  llvm::LLVMContext &context = kernel.getContext();
  llvm::Type *i64 = llvm::Type::getInt64Ty(context);
  // The record is filled at the top of the entry block so that it is set before any query reads
  // it.
  llvm::IRBuilder<> builder(&*kernel.getEntryBlock().getFirstInsertionPt());
  auto *recordType = llvm::ArrayType::get(i64, kLaunchRecordFields);
  llvm::AllocaInst *record = builder.CreateAlloca(recordType, nullptr, "__ksxocl_launch");
  // The record parameters are the last ones: a kernel that had 3 of its own finds the first field
  // at argument 3.
  unsigned first = kernel.arg_size() - kLaunchRecordFields;
  for (unsigned i = 0; i < kLaunchRecordFields; ++i)
    builder.CreateStore(kernel.getArg(first + i),
                        builder.CreateConstInBoundsGEP2_32(recordType, record, 0, i));

  // The calls are collected first because erasing one changes the query's user list.
  std::vector<llvm::CallBase *> calls;
  for (llvm::User *user : query.users())
    if (auto *call = llvm::dyn_cast<llvm::CallBase>(user))
      if (call->getFunction() == &kernel)
        calls.push_back(call);
  for (llvm::CallBase *call : calls) {
    builder.SetInsertPoint(call);
    // Fields past the record read as 0, as an unsplit launch's record does.
    llvm::Value *field = builder.CreateZExt(call->getArgOperand(0), i64);
    // The field may be known only at run time, so the range check is emitted as code. The
    // comparison is unsigned: a 32-bit -1 widens to 4294967295 and counts as past the record.
    llvm::Value *inRange = builder.CreateICmpULT(field, builder.getInt64(kLaunchRecordFields));
    // The load runs even for a field past the record, so it is pointed at slot 0 to stay in
    // bounds, and its value is then replaced by 0.
    llvm::Value *index = builder.CreateSelect(inRange, field, builder.getInt64(0));
    llvm::Value *slot = builder.CreateInBoundsGEP(recordType, record,
                                                  {builder.getInt64(0), index});
    llvm::Value *value = builder.CreateSelect(inRange, builder.CreateLoad(i64, slot),
                                              builder.getInt64(0));
    call->replaceAllUsesWith(builder.CreateZExtOrTrunc(value, call->getType()));
    call->eraseFromParent();
  }
}

}  // namespace

// Adds to `takers` the names of the kernels that now expect the hidden arguments, so that launches
// can supply them. A module that never asks for the record is left as it is. After a failure the
// module may already be partly rewritten.
bool passLaunchRecord(llvm::Module &module, std::set<std::string> &takers,
                      std::string &log) {
  llvm::Function *query = module.getFunction(kRecordQuery);
  if (!query || query->use_empty())
    return true;
  std::set<llvm::Function *> reaching = functionsReaching(*query);

  std::vector<llvm::Function *> kernels;
  for (llvm::Function *function : reaching)
    if (isKernel(*function))
      kernels.push_back(function);
  // Every kernel is inlined into before any body is deleted, since inlining copies those bodies.
  for (llvm::Function *kernel : kernels)
    if (!inlineInto(*kernel, reaching)) {
      log += "the work-item functions cannot be inlined into kernel \"" +
             kernel->getName().str() + "\"\n";
      return false;
    }

  // What is left of the library's record readers is called from nowhere now.
  for (llvm::Function *function : reaching)
    if (!isKernel(*function))
      function->deleteBody();
  // These functions may call one another, so all bodies go before any function is erased. One that
  // is still used in some other way stays behind as a declaration.
  for (llvm::Function *function : reaching)
    if (!isKernel(*function) && function->use_empty())
      function->eraseFromParent();

  for (llvm::User *user : query->users())
    if (auto *call = llvm::dyn_cast<llvm::CallBase>(user))
      if (!isKernel(*call->getFunction())) {
        log += "a work-item function is called outside a kernel\n";
        return false;
      }

  for (llvm::Function *kernel : kernels) {
    llvm::Function *taker = appendRecordParameters(*kernel, kLaunchRecordFields);
    // The queries are answered in the new function, since only it has the trailing parameters and
    // the old kernel no longer exists.
    answerQueries(*taker, *query);
    takers.insert(taker->getName().str());
  }
  // With its calls answered, the query's declaration is removed so that it does not remain as an
  // unresolved symbol.
  if (query->use_empty())
    query->eraseFromParent();
  return true;
}

}  // namespace ksxocl::spir
