/*
 * Builds a one-kernel LLVM module in memory and turns it into bitcode. The constructor sets up the
 * context, module, kernel signature and an open entry block; the body methods then append
 * instructions wherever the shared builder stands. finish closes the kernel, attaches the metadata
 * and serialises, so it comes once and after the body, while bitcode alone writes the module as it
 * is. LcgRounds repeats on the host the arithmetic of the generated loop, which gives tests the
 * values to expect.
 */
#include "PackageModule.h"

#include <algorithm>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/Constants.h>
#include <llvm/Support/raw_ostream.h>

namespace ksxocl_test {

// These are passed to the constructor as functions, not as ready types, because a type belongs to
// one context and the module's context is only created inside the constructor.
llvm::Type *floatType(llvm::LLVMContext &c) { return llvm::Type::getFloatTy(c); }
llvm::Type *halfType(llvm::LLVMContext &c) { return llvm::Type::getHalfTy(c); }
llvm::Type *intType(llvm::LLVMContext &c) { return llvm::Type::getInt32Ty(c); }

PackageModule::PackageModule(const std::string &kernelName,
                             const std::vector<llvm::Type *(*)(llvm::LLVMContext &)> &params,
                             unsigned addressBits, std::vector<unsigned> addressSpaces)
    : context_(std::make_unique<llvm::LLVMContext>()), addressBits_(addressBits) {
  // This must come before any pointer type is made in the context. The typed GEPs and the element
  // type lookup in finish depend on pointers that know what they point to.
  context_->setOpaquePointers(false);
  module_ = std::make_unique<llvm::Module>("  main", *context_);
  // Any width other than 64 takes the 32-bit branch, and indexType makes the same choice, so
  // pointer size and work-item results agree.
  if (addressBits == 64) {
    module_->setTargetTriple("vbk64");
    module_->setDataLayout("e-p:64:64:64-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                           "f16:16:16-f32:32:32-f64:64:64-n8:16:32:64");
  } else {
    module_->setTargetTriple("vbk");
    module_->setDataLayout("e-p:32:32:32-a:0:32-i1:8:8-i8:8:8-i16:16:16-i32:32:32-i64:64:64-"
                           "f16:16:16-f32:32:32-f64:64:64-n8:16:32");
  }
  std::vector<llvm::Type *> types;
  // Parameters past the end of addressSpaces fall back to space 1: two parameters with {3} get
  // spaces 3 and 1.
  for (size_t i = 0; i < params.size(); ++i)
    types.push_back(llvm::PointerType::get(
        params[i](*context_), i < addressSpaces.size() ? addressSpaces[i] : 1));
  auto *type = llvm::FunctionType::get(llvm::Type::getVoidTy(*context_), types, false);
  kernel_ = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, kernelName,
                                   *module_);
  builder_ = std::make_unique<llvm::IRBuilder<>>(
      llvm::BasicBlock::Create(*context_, "entry", kernel_));
}

llvm::FunctionCallee PackageModule::builtin(const std::string &name, llvm::Type *result,
                                            std::vector<llvm::Type *> params) {
  return module_->getOrInsertFunction(name, llvm::FunctionType::get(result, params, false));
}

llvm::Value *PackageModule::globalId32(unsigned dim) {
  // The name lacks the final "j" of the one given to workItem, so the 32-bit and the pointer-width
  // declarations can live side by side in one module.
  return builder_->CreateCall(builtin("_Z13get_global_id", i32(), {i32()}),
                              {builder_->getInt32(dim)});
}

void PackageModule::storeGlobalIdAtItsIndex() {
  llvm::Value *id = globalId32(0);
  // GEP indices are signed, so the 32-bit id has to stay below 2^31. Parameter 0 must point to
  // 32-bit ints to match the element type.
  builder_->CreateStore(id, builder_->CreateGEP(builder_->getInt32Ty(), param(0), id));
}

void PackageModule::storeGroupIdAtItsIndex() {
  // Narrows the 64-bit group id to the stored width; in a 32-bit module the types already match
  // and no instruction is added.
  llvm::Value *group = builder_->CreateTrunc(workItem("_Z12get_group_idj", 0), i32());
  builder_->CreateStore(group, builder_->CreateGEP(i32(), param(0), globalId32(0)));
}

void PackageModule::storeLcgRoundsAtItsIndex() {
  llvm::IRBuilder<> &b = *builder_;
  llvm::Value *id = globalId32(0);
  llvm::Value *rounds = b.CreateLoad(i32(), param(1));
  // Remembered before the builder moves on, since the phis must name the block the loop is entered
  // from.
  llvm::BasicBlock *entry = b.GetInsertBlock();
  llvm::BasicBlock *loop = llvm::BasicBlock::Create(*context_, "loop", kernel_);
  llvm::BasicBlock *done = llvm::BasicBlock::Create(*context_, "done", kernel_);
  b.CreateBr(loop);
  b.SetInsertPoint(loop);
  // Phis have to stand at the head of their block, so both are created before the arithmetic, and
  // their incoming values are filled in once next and counted exist.
  llvm::PHINode *round = b.CreatePHI(i32(), 2);
  llvm::PHINode *acc = b.CreatePHI(i32(), 2);
  llvm::Value *next = b.CreateAdd(b.CreateMul(acc, b.getInt32(1664525)), b.getInt32(1013904223));
  llvm::Value *counted = b.CreateAdd(round, b.getInt32(1));
  round->addIncoming(b.getInt32(0), entry);
  round->addIncoming(counted, loop);
  acc->addIncoming(id, entry);
  acc->addIncoming(next, loop);
  // The test sits at the bottom and is unsigned. With 3 rounds counted runs 1, 2, 3 and the loop
  // leaves at 3; with 0 rounds the body still runs once.
  b.CreateCondBr(b.CreateICmpULT(counted, rounds), loop, done);
  b.SetInsertPoint(done);
  // Stores next, the value after the last round; acc would be one round behind. The builder stays
  // in this block, where finish puts the return.
  b.CreateStore(next, b.CreateGEP(i32(), param(0), id));
}

// Folds the rounds into one multiply and add by applying each round to the map so far. One round
// gives 1664525 * id + 1013904223, so id 1 yields 1015568748. The minimum of one matches the
// bottom-tested loop, and the constants must stay equal to those in storeLcgRoundsAtItsIndex.
LcgRounds::LcgRounds(uint32_t rounds) {
  for (uint32_t i = 0; i < std::max(rounds, 1u); ++i) {
    multiplier_ *= 1664525u;
    increment_ = increment_ * 1664525u + 1013904223u;
  }
}

void PackageModule::useValueBeforeItsDefinition() {
  llvm::IRBuilder<> &b = *builder_;
  // Created detached from any block, and not through the builder, which would fold 1 + 2 into a
  // constant and leave no instruction to misplace.
  llvm::Instruction *later = llvm::BinaryOperator::CreateAdd(b.getInt32(1), b.getInt32(2));
  llvm::Value *early = b.CreateAdd(later, b.getInt32(3));
  // Inserted only now, so it lands after the add that uses it. finish runs no verifier and still
  // writes the module.
  b.Insert(later);
  b.CreateStore(early, param(0));
}

// Needs a 64-bit module, because the i64 constants are combined with pointer-width work-item
// results.
void PackageModule::reverseGroupsThroughLocalTile(unsigned group, bool byLocalSize) {
  llvm::IRBuilder<> &b = *builder_;
  llvm::GlobalVariable *tile = localArray("tile", b.getInt32Ty(), group);
  llvm::Type *tileType = tile->getValueType();
  llvm::Value *gid = workItem("_Z13get_global_idj", 0);
  llvm::Value *lid = workItem("_Z12get_local_idj", 0);
  // The constant form relies on the launch using exactly `group` items per work-group. With 32,
  // local id 5 mirrors to 26; in a group of 8, byLocalSize makes it 2.
  llvm::Value *last = byLocalSize
                          ? b.CreateSub(workItem("_Z14get_local_sizej", 0), b.getInt64(1))
                          : b.getInt64(group - 1);
  llvm::Value *x = b.CreateLoad(b.getInt32Ty(), b.CreateGEP(b.getInt32Ty(), param(0), gid));
  b.CreateStore(x, b.CreateGEP(tileType, tile, {b.getInt64(0), lid}));
  // Every item of the group must have written its tile slot before any reads another's.
  b.CreateCall(builtin("_Z7barrierj", b.getVoidTy(), {b.getInt32Ty()}), {b.getInt32(1)});
  llvm::Value *mirror = b.CreateSub(last, lid);
  llvm::Value *y = b.CreateLoad(b.getInt32Ty(), b.CreateGEP(tileType, tile, {b.getInt64(0), mirror}));
  b.CreateStore(y, b.CreateGEP(b.getInt32Ty(), param(1), gid));
}

llvm::Value *PackageModule::workItem(const char *mangledName, unsigned dim) {
  return builder_->CreateCall(builtin(mangledName, indexType(), {i32()}),
                              {builder_->getInt32(dim)});
}

llvm::GlobalVariable *PackageModule::localArray(const std::string &name, llvm::Type *element,
                                                unsigned count) {
  auto *type = llvm::ArrayType::get(element, count);
  // The module takes ownership of the new variable. The undef initializer makes it a definition
  // without promising any starting contents.
  return new llvm::GlobalVariable(*module_, type, false, llvm::GlobalValue::LinkOnceAnyLinkage,
                                  llvm::UndefValue::get(type), name, nullptr,
                                  llvm::GlobalValue::NotThreadLocal, 3);
}

std::vector<unsigned char> PackageModule::finish(bool withWorkSizes,
                                                 std::array<unsigned, 3> local,
                                                 std::array<unsigned, 3> global) {
  // Ends the block the builder is in, so a body must leave it in its last, still open block.
  builder_->CreateRetVoid();
  llvm::LLVMContext &c = *context_;
  auto text = [&](const std::string &s) { return llvm::MDString::get(c, s); };
  const char *names[] = {"kernel_arg_addr_space", "kernel_arg_access_qual",
                         "kernel_arg_type",       "kernel_arg_base_type",
                         "kernel_arg_type_qual",  "kernel_arg_name"};
  // The kernel comes first, then six argument lists and, if asked for, two size entries: 9 in all,
  // or 7 without sizes.
  std::vector<llvm::Metadata *> tuple{llvm::ValueAsMetadata::get(kernel_)};
  for (const char *name : names) {
    std::vector<llvm::Metadata *> list{text(name)};
    // Restarts for each list, so the names always begin at arg0.
    unsigned n = 0;
    for (llvm::Argument &arg : kernel_->args()) {
      std::string kind = name;
      // Each list holds its own key followed by one entry per parameter. Only integer elements are
      // labelled "int*"; float and half pointers both get "float*".
      if (kind == "kernel_arg_addr_space")
        list.push_back(llvm::ValueAsMetadata::get(
            builder_->getInt32(arg.getType()->getPointerAddressSpace())));
      else if (kind == "kernel_arg_access_qual")
        list.push_back(text("none"));
      else if (kind == "kernel_arg_type" || kind == "kernel_arg_base_type")
        list.push_back(text(arg.getType()->getNonOpaquePointerElementType()->isIntegerTy() ? "int*"
                                                                                  : "float*"));
      else if (kind == "kernel_arg_type_qual")
        list.push_back(text("const"));
      else
        list.push_back(text("arg" + std::to_string(n)));
      ++n;
    }
    tuple.push_back(llvm::MDNode::get(c, list));
  }
  if (withWorkSizes) {
    auto dims = [&](const char *name, std::array<unsigned, 3> sizes) {
      return llvm::MDNode::get(
          c, {text(name), llvm::ValueAsMetadata::get(builder_->getInt32(sizes[0])),
              llvm::ValueAsMetadata::get(builder_->getInt32(sizes[1])),
              llvm::ValueAsMetadata::get(builder_->getInt32(sizes[2]))});
    };
    tuple.push_back(dims("reqd_work_group_size", local));
    tuple.push_back(dims("reqd_global_work_group_size", global));
  }
  module_->getOrInsertNamedMetadata("opencl.kernels")->addOperand(llvm::MDNode::get(c, tuple));
  module_->getOrInsertNamedMetadata("opencl.ocl.version")
      ->addOperand(llvm::MDNode::get(c, {text("2.0")}));
  return bitcode();
}

std::vector<unsigned char> PackageModule::bitcode() {
  llvm::SmallVector<char, 0> buffer;
  // This stream writes straight into the buffer, so no flush is needed before the bytes are copied
  // out.
  llvm::raw_svector_ostream out(buffer);
  llvm::WriteBitcodeToFile(*module_, out);
  return std::vector<unsigned char>(buffer.begin(), buffer.end());
}

}  // namespace ksxocl_test
