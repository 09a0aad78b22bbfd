// Hand-built kernel modules shaped as the package's graph compiler writes them: LLVM 15
// typed pointers, target triple "vbk64", one kernel with the default (C) calling
// convention, an "opencl.kernels" 9-tuple and "opencl.ocl.version" "2.0".
#pragma once

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksxocl_test {

class PackageModule {
public:
  // A kernel named `kernelName` with one global pointer parameter per element type
  // (or pointers into `addressSpaces`, one per parameter, when given).
  PackageModule(const std::string &kernelName, const std::vector<llvm::Type *(*)(llvm::LLVMContext &)> &params,
                unsigned addressBits = 64, std::vector<unsigned> addressSpaces = {});

  llvm::LLVMContext &context() { return *context_; }
  llvm::Module &module() { return *module_; }
  llvm::Function &kernel() { return *kernel_; }
  llvm::IRBuilder<> &builder() { return *builder_; }
  llvm::Value *param(unsigned i) { return kernel_->getArg(i); }

  // A builtin declared under `name` with the given type (getOrInsertFunction: a second
  // type for the same name yields a cast of the first declaration).
  llvm::FunctionCallee builtin(const std::string &name, llvm::Type *result,
                               std::vector<llvm::Type *> params);
  // A call of "_Z13get_global_id" (int parameter and result), as fused kernels make.
  llvm::Value *globalId32(unsigned dim);
  // A call of a standard work-item function at pointer width, e.g. "_Z12get_local_idj".
  llvm::Value *workItem(const char *mangledName, unsigned dim);
  // The body "parameter 0 [id] = id", id from globalId32(0): each work item writes
  // its own index.
  void storeGlobalIdAtItsIndex();
  // The body "parameter 0 [id] = group id" (id from globalId32(0), the group id from
  // "_Z12get_group_idj"): kernels get the hidden launch record.
  void storeGroupIdAtItsIndex();
  // A body that keeps each work-item busy: starting from its global id (globalId32),
  // parameter 1 [0] rounds (at least one) of acc = acc * 1664525 + 1013904223 in
  // 32 bits, the result stored at the id's index of parameter 0 (see LcgRounds).
  void storeLcgRoundsAtItsIndex();
  // A body the verifier rejects: an instruction uses a value defined after it.
  void useValueBeforeItsDefinition();
  // The body that reverses each work-group's slice of parameter 0 into parameter 1
  // through a local array "tile" of `group` ints behind a barrier. The mirror index
  // is (group - 1 - local id), or with `byLocalSize` (local size - 1 - local id).
  void reverseGroupsThroughLocalTile(unsigned group, bool byLocalSize);
  // A work-group-local array named `name`, as the graph compiler declares one.
  llvm::GlobalVariable *localArray(const std::string &name, llvm::Type *element,
                                   unsigned count);

  // Finishes the kernel (ret void), writes the metadata and returns the bitcode.
  // `extraTupleEntries` adds work sizes ("reqd_work_group_size",
  // "reqd_global_work_group_size") to the tuple.
  std::vector<unsigned char> finish(bool withWorkSizes = true,
                                    std::array<unsigned, 3> local = {32, 1, 1},
                                    std::array<unsigned, 3> global = {1024, 1, 1});
  // Writes the bitcode as it is, for modules finished by hand.
  std::vector<unsigned char> bitcode();

  llvm::Type *i32() { return llvm::Type::getInt32Ty(*context_); }
  llvm::Type *i64() { return llvm::Type::getInt64Ty(*context_); }
  llvm::Type *indexType() { return addressBits_ == 64 ? i64() : i32(); }

private:
  std::unique_ptr<llvm::LLVMContext> context_;
  std::unique_ptr<llvm::Module> module_;
  llvm::Function *kernel_ = nullptr;
  std::unique_ptr<llvm::IRBuilder<>> builder_;
  unsigned addressBits_;
};

// What storeLcgRoundsAtItsIndex computes for each work-item: `rounds` rounds make one
// map acc -> multiplier * acc + increment (mod 2^32).
class LcgRounds {
public:
  explicit LcgRounds(uint32_t rounds);
  uint32_t operator()(uint32_t id) const { return multiplier_ * id + increment_; }

private:
  uint32_t multiplier_ = 1, increment_ = 0;
};

// Element types for the constructor.
llvm::Type *floatType(llvm::LLVMContext &c);
llvm::Type *halfType(llvm::LLVMContext &c);
llvm::Type *intType(llvm::LLVMContext &c);

// The build options of the package's kernels.
inline constexpr const char *kPackageOptions =
    "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000";

}  // namespace ksxocl_test
