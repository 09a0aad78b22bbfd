//===- KernelArguments.cpp - Kernel arguments and their parameters ---------===//
//
// Every materialised node a kernel reads becomes one global pointer parameter,
// numbered in registration order; the node's own output is the last one. After
// a body is written, parameters it never reads are dropped (the per-node
// compiler then passes them as ordering dependencies only) and the kernel's
// argument metadata is written for the parameters that remain.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"
#include "lowering/Lowering.h"
#include "lowering/ConvolutionSizes.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

using namespace llvm;

// The index is the map's size before insertion, which keeps numbers dense only while the node is
// not registered yet. A second call for the same node would give it an index past the map's
// entries and append a second type, so the callers here test the map first.
ArgumentSlot &KernelBuilder::RegisterArgument(UopNode *node) {
  ArgumentSlot slot;
  slot.index = uint32_t(argumentMap.size());
  Type *element = LlvmTypeForDataType(*context, node->layout.type);
  // A node without an IR type cannot be read; CheckSupported rejects it before
  // any function is made, the placeholder only keeps the list dense.
  argumentTypes.push_back(PointerType::get(element ? element : Type::getInt8Ty(*context), 1));
  return argumentMap[node] = slot;
}

// Absent operands are skipped, and a product of a node with itself gets one parameter that serves
// both operands.
void KernelBuilder::AddArgument(UopNode *node) {
  if (node && !argumentMap.count(node))
    RegisterArgument(node);
}

// The root is passed over even when materialised, since its parameter is the output and has to be
// numbered after the inputs.
void KernelBuilder::CollectArgumentCallback(UopNode *node, unsigned) {
  if (node->materialized && node != root && !argumentMap.count(node))
    RegisterArgument(node);
}

// The order of the calls below fixes the parameter numbers. For matrix products this step also
// derives the batch and matrix extents.
void KernelBuilder::CollectArguments() {
  UopNode *const *in = root->inputs;
  switch (root->kind) {
  case UOP_POOLING:
  case UOP_LRN_SCALE:
  case UOP_BROADCAST:
  case UOP_FFT:
  case UOP_IFFT:
  case UOP_WINOGRAD_VTRANSFORM:
  case UOP_WINOGRAD_ATRANSFORM:
  case UOP_COPY:
    AddArgument(in[0]);
    break;
  case UOP_JOIN:
    AddArgument(in[0]);
    AddArgument(in[1]);
    break;
  case UOP_CONVOLUTION:
    AddArgument(in[0]);
    // With op 0 only the first operand becomes a parameter, and the position count is recorded
    // instead of a second one.
    if (root->params.conv.op == 0)
      expansionPositions = GetConvolutionSizes(root).positions;
    else
      AddArgument(in[1]);
    break;
  case UOP_BINARY:
  case UOP_FMMA: {
    const bool matmul = root->kind == UOP_BINARY && root->params.binary.op == BINARY_OP_MATMUL;
    const bool fmma = root->kind == UOP_FMMA && root->params.fmma.op == 0;
    // Leaving here keeps batchCount as it was, and CheckSupported tests for a product only when
    // that is nonzero.
    if (!matmul && !fmma)
      break;
    AddArgument(in[0]);
    AddArgument(in[1]);
    if (fmma)
      AddArgument(in[2]);
    const TensorLayout &a = in[0]->layout;
    const int n = a.ndims;
    batchCount = 1;
    // The dimensions before the last two multiply into the batch: a first operand of 2x3x4x5 gives
    // 6, one of 4x5 gives 1.
    for (int d = 0; d + 2 < n; ++d)
      batchCount *= a.dims[d].size;
    // A matmul takes both extents from its result. A fused multiply-add takes rows from the first
    // operand and columns from the second, so 4x5 times 5x7 gives 4 and 7. The first operand's
    // rank n indexes whichever layout is chosen, so the ranks have to agree.
    const TensorLayout &rows = matmul ? root->layout : a;
    const TensorLayout &cols = matmul ? root->layout : in[1]->layout;
    matrixRows = n >= 2 ? rows.dims[n - 2].size : 1;
    matrixColumns = n >= 1 ? cols.dims[n - 1].size : 1;
    break;
  }
  default:
    break;
  }
}

bool KernelBuilder::ExportArguments(UopNode ***nodes, bool **used, uint64_t **offsets,
                                    uint32_t *count) const {
  const size_t n = argumentMap.size();
  *nodes = nullptr;
  *used = nullptr;
  *offsets = nullptr;
  *count = 0;
  // At least one element is requested, because calloc may return null for zero bytes and that
  // would be taken for exhausted memory.
  auto *nodeArray = static_cast<UopNode **>(std::calloc(n ? n : 1, sizeof(UopNode *)));
  auto *usedArray = new (std::nothrow) bool[n ? n : 1];
  auto *offsetArray = new (std::nothrow) uint64_t[n ? n : 1];
  if (!nodeArray || !usedArray || !offsetArray) {
    std::free(nodeArray);
    delete[] usedArray;
    delete[] offsetArray;
    return false;
  }
  // The map iterates in node pointer order, so each entry is written at its slot index to restore
  // parameter order.
  for (const auto &entry : argumentMap) {
    const ArgumentSlot &slot = entry.second;
    nodeArray[slot.index] = const_cast<UopNode *>(entry.first);
    usedArray[slot.index] = slot.used;
    offsetArray[slot.index] = slot.offset;
  }
  *nodes = nodeArray;
  *used = usedArray;
  *offsets = offsetArray;
  *count = uint32_t(n);
  return true;
}

// Runs after the body is written, since a parameter counts as read when it has uses. Slots keep
// their registration index: if parameter 1 of 0 to 2 is unread, slot 2 stays 2 although the new
// function holds it at position 1.
void KernelBuilder::FinalizeArguments(unsigned kernel) {
  Function *old = functions[kernel];
  for (auto &entry : argumentMap)
    if (FunctionArgument(old, entry.second.index)->use_empty())
      entry.second.used = false;

  Type *i32 = Type::getInt32Ty(*context);
  SmallVector<Type *, 8> usedTypes;
  unsigned n = 0;
  for (Argument &param : old->args()) {
    if (param.use_empty())
      continue;
    Type *type = param.getType();
    usedTypes.push_back(type);
    MDString *typeName = MDString::get(*context, KernelArgTypeName(type));
    char name[16];
    // The counter advances for read parameters only, so names and metadata match the final
    // signature.
    std::snprintf(name, sizeof(name), "arg%u", n++);
    argAddrSpaces.push_back(ConstantAsMetadata::get(ConstantInt::get(i32, 1)));
    argTypes.push_back(typeName);
    argBaseTypes.push_back(typeName);
    argAccessQuals.push_back(MDString::get(*context, "none"));
    argTypeQuals.push_back(MDString::get(*context, "const"));
    argNames.push_back(MDString::get(*context, name));
  }
  if (usedTypes.size() == old->arg_size())
    return;

  // Some parameter is unread: rebuild the function without it.
  argumentTypes.assign(usedTypes.begin(), usedTypes.end());
  FunctionType *type = FunctionType::get(Type::getVoidTy(*context), usedTypes, false);
  Function *replacement =
      Function::Create(type, GlobalValue::ExternalLinkage, "opt_kernel", old->getParent());
  // The blocks are moved, not cloned, so existing instruction pointers stay valid; they still
  // refer to the old parameters until the loop below redirects them.
  replacement->getBasicBlockList().splice(replacement->begin(), old->getBasicBlockList());
  auto next = replacement->arg_begin();
  for (Argument &param : old->args()) {
    if (param.use_empty()) {
      param.replaceAllUsesWith(Constant::getNullValue(param.getType()));
      continue;
    }
    param.replaceAllUsesWith(&*next);
    next->takeName(&param);
    ++next;
  }
  // Erasing is possible only now that the old function has neither blocks nor used parameters.
  old->eraseFromParent();
  functions[kernel] = replacement;
}
