//===- FusedJoins.cpp - Joins inside fused kernels -------------------------===//
//
// A join is evaluated inside the kernel that consumes it, in the form the
// placement pass chose (fusion/InPlaceJoins.h). In place, the join has no kernel
// of its own: its parts write straight into the consumer's output buffer at their
// element offsets, and the consumer reads each element back from there before it
// overwrites it. Selected, each part keeps its own buffer (or is a graph input,
// fixed data or a requested output) and the consumer picks each element from the
// part that holds it.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

void KernelBuilder::AddJoinParts(UopNode *join) {
  JoinParams &params = join->params.join;
  // Nested joins too: the per-node compiler aliases the parts of every join whose
  // consumer needs no selecting kernel.
  params.joinNeedsKernel = !params.partsInPlace;
  if (params.parts && !params.parts->empty())
    return; // recorded by an earlier kernel of this node
  AddJoinPart(join, join->inputs[0], 0);
  AddJoinPart(join, join->inputs[1], join->inputs[0]->ElementCount());
}

/// Records a part at its first element. A part that writes into the join's place
/// is compiled at that offset; a selected part keeps its buffer from the start.
void KernelBuilder::AddJoinPart(UopNode *join, UopNode *part, uint64_t first) {
  const bool inPlace = join->params.join.partsInPlace;
  auto place = [&](UopNode *node, uint64_t at) {
    auto slot = argumentMap.find(node);
    if (inPlace && slot != argumentMap.end())
      slot->second.offset = at;
  };
  if (part->materialized) {
    if (!AppendJoinPart(join, part, first, first + part->ElementCount() - 1))
      emitFailed = true;
    place(part, first);
    return;
  }
  // A nested in-place join: its parts are recorded already.
  if (part->kind != UOP_JOIN || !part->params.join.parts) {
    emitFailed = true;
    return;
  }
  for (const JoinPart &nested : *part->params.join.parts) {
    if (!AppendJoinPart(join, nested.part, first + nested.first, first + nested.last))
      emitFailed = true;
    place(nested.part, first + nested.first);
  }
}

// The join's element is the one the kernel computes in this iteration
// (elementIndex): the work item's linear id without a loop, its row and column
// block plus the loop index in a kernel that loops over a product's columns.
void KernelBuilder::EmitJoinSelect(UopNode *join, unsigned kernel) {
  JoinParams &params = join->params.join;
  if (!params.parts || params.parts->empty()) {
    emitFailed = true;
    return;
  }
  const std::vector<JoinPart> &parts = *params.parts;
  if (params.partsInPlace) {
    // The join's elements are this kernel's own output, where each work item
    // reads its element before storing over it: the root must keep places and
    // element size (the placement pass makes sure of both).
    if (root->kind == UOP_BROADCAST || root->kind == UOP_TRANSPOSE ||
        DataTypeSize(root->layout.type) != DataTypeSize(join->layout.type)) {
      emitFailed = true;
      return;
    }
    const unsigned output = unsigned(functions[kernel]->arg_size() - 1);
    Value *out = EmitArgumentPointer(kernel, output, outputOffset);
    Type *element = ElementType(join);
    if (ElementType(root) != element)
      out = builder->CreateBitCast(out, PointerType::get(element, 1));
    valueMap[join] = LoadAt(join, out, elementIndex);
    params.joinNeedsKernel = false;
    return;
  }

  Function *function = functions[kernel];
  Type *element = ElementType(join);
  BasicBlock *meet = BasicBlock::Create(*context, "join", function);
  SmallVector<std::pair<Value *, BasicBlock *>, 4> incoming;
  auto loadPart = [&](const JoinPart &p) -> Value * {
    auto slot = argumentMap.find(p.part);
    if (slot == argumentMap.end()) {
      emitFailed = true;
      return UndefValue::get(element);
    }
    Value *param = FunctionArgument(function, slot->second.index);
    Value *index = builder->CreateSub(elementIndex, builder->getInt32(uint32_t(p.first)));
    return builder->CreateLoad(element, builder->CreateGEP(element, param, index));
  };

  const uint64_t count = join->ElementCount();
  for (size_t j = 0; j + 1 < parts.size(); ++j) {
    const JoinPart &p = parts[j];
    BasicBlock *otherwise = BasicBlock::Create(*context, "else", function, meet);
    BasicBlock *then = BasicBlock::Create(*context, "then", function, otherwise);
    Value *inside = builder->getTrue();
    if (p.first != 0)
      inside = builder->CreateICmpULE(builder->getInt32(uint32_t(p.first)), elementIndex);
    if (p.last + 1 != count)
      inside = builder->CreateAnd(
          inside, builder->CreateICmpULE(elementIndex, builder->getInt32(uint32_t(p.last))));
    builder->CreateCondBr(inside, then, otherwise);
    builder->SetInsertPoint(then);
    incoming.push_back({loadPart(p), then});
    builder->CreateBr(meet);
    builder->SetInsertPoint(otherwise);
  }
  incoming.push_back({loadPart(parts.back()), builder->GetInsertBlock()});
  builder->CreateBr(meet);
  builder->SetInsertPoint(meet);
  PHINode *phi = builder->CreatePHI(element, unsigned(incoming.size()));
  for (const auto &in : incoming)
    phi->addIncoming(in.first, in.second);
  valueMap[join] = phi;
  params.joinNeedsKernel = true;
}
