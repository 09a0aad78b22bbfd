//===- OpenCLBuiltinBuilder.cpp - Work-item functions and barrier ----------===//

#include "ir/BuiltinBuilder.h"

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include "ir/BuiltinMangling.h"

using namespace llvm;

namespace {

// Gives the builder OpenCL's work-item queries, its barrier and a strided copy loop. The
// constructor declares the functions in the module and keeps them as members, and the other
// methods emit calls to them at the insertion point.
constexpr unsigned kGlobalAddressSpace = 1;
/// CLK_LOCAL_MEM_FENCE | CLK_GLOBAL_MEM_FENCE.
constexpr unsigned kLocalAndGlobalFence = 3;

} // namespace

OpenCLBuiltinBuilder::OpenCLBuiltinBuilder(const BuiltinBuildOptions &options)
    : BuiltinBuilder(options), int32Type(ir.getInt32Ty()) {
  Module *module = GetModule();
  // The queries return size_t, whose width is taken from the module's global pointers.
  Type *size = ir.getIntNTy(module->getDataLayout().getPointerSizeInBits(kGlobalAddressSpace));
  const BuiltinParam dimension[] = {{int32Type, false}};
  auto declare = [&](StringRef name, const BuiltinParam *params, size_t count, Type *result) {
    Function *declared = GetOrInsertBuiltin(module, name, params, count, result);
    // A failed declaration marks the builder but does not stop the constructor, so a member may be
    // null afterwards.
    if (!declared)
      MarkFailed();
    return declared;
  };
  get_global_id = declare("get_global_id", dimension, 1, size);
  get_global_size = declare("get_global_size", dimension, 1, size);
  get_global_linear_id = declare("get_global_linear_id", nullptr, 0, size);
  get_group_id = declare("get_group_id", dimension, 1, size);
  get_local_id = declare("get_local_id", dimension, 1, size);
  barrier = declare("barrier", dimension, 1, nullptr);
  // Work-items of a group must meet at the same barrier call, so passes must not duplicate it.
  if (barrier)
    barrier->addFnAttr(Attribute::NoDuplicate);
}

OpenCLBuiltinBuilder::~OpenCLBuiltinBuilder() = default;

ValueRef OpenCLBuiltinBuilder::GlobalId(unsigned dimension) {
  // The size_t result is cut to 32 bits where it is wider, so ids must stay below 2^32.
  return CastTo(Call(get_global_id, {Operand(dimension)}), int32Type);
}

void OpenCLBuiltinBuilder::Barrier() { Call(barrier, {Operand(kLocalAndGlobalFence)}); }

void OpenCLBuiltinBuilder::EmitCopyLoop(const ValueSource &dst, unsigned dstStride,
                                        const ValueSource &src, unsigned srcStride,
                                        unsigned count) {
  Variable i = IntVariable("i");
  i = 0;
  BeginFor(i, count, 1, "Copy");
  // Strides count elements: with dstStride 1 and srcStride 4, i = 2 copies src[8] to dst[2]. The
  // destination must be a pointer, because indexing a ValueSource keeps no variable to write back
  // to.
  dst[i * dstStride] = src[i * srcStride];
  EndFor();
}
