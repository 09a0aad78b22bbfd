//===- FusedJoins.cpp - Joins inside fused kernels -------------------------===//
//
// A join realised in place has no kernel of its own: its parts write straight
// into its buffer at their element offsets. A fused consumer then either reads
// the join's own buffer (which is its output buffer, so each work item reads its
// element before overwriting it) or, when a part cannot write there (a graph
// input, fixed data, or a requested output with its own buffer), selects each
// element from the part that holds it.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

using namespace llvm;

void KernelBuilder::AddJoinParts(UopNode *join) {
  JoinParams &params = join->params.join;
  if (params.parts && !params.parts->empty())
    return; // recorded by an earlier kernel of this node
  AddJoinPart(join, join->inputs[0], 0);
  AddJoinPart(join, join->inputs[1], join->inputs[0]->ElementCount());
}

void KernelBuilder::AddJoinPart(UopNode *join, UopNode *part, uint64_t first) {
  if (part->materialized) {
    if (!AppendJoinPart(join, part, first, first + part->ElementCount() - 1))
      emitFailed = true;
    auto slot = argumentMap.find(part);
    if (slot != argumentMap.end())
      slot->second.offset = first;
    return;
  }
  // A nested in-place join: its parts are recorded already.
  if (!part->params.join.parts) {
    emitFailed = true;
    return;
  }
  for (const JoinPart &nested : *part->params.join.parts) {
    if (!AppendJoinPart(join, nested.part, first + nested.first, first + nested.last))
      emitFailed = true;
    auto slot = argumentMap.find(nested.part);
    if (slot != argumentMap.end())
      slot->second.offset = first + nested.first;
  }
}

void KernelBuilder::EmitJoinSelect(UopNode *join, unsigned kernel) {
  JoinParams &params = join->params.join;
  if (!params.parts || params.parts->empty()) {
    emitFailed = true;
    return;
  }
  const std::vector<JoinPart> &parts = *params.parts;
  bool inPlace = true;
  for (const JoinPart &p : parts)
    if (p.part->graphOutput || p.part->kind == UOP_INPUT || p.part->kind == UOP_FIXED)
      inPlace = false;

  if (inPlace) {
    const unsigned output = unsigned(functions[kernel]->arg_size() - 1);
    Value *out = EmitArgumentPointer(kernel, output, outputOffset);
    valueMap[join] = LoadAt(join, out, linearId);
    params.joinNeedsKernel = false;
    return;
  }

  // Each part keeps a buffer of its own here and is read at its element's place
  // within that part, so it is written from its buffer's start: the offset
  // AddJoinPart gave it (for writing into the join's buffer) would put it past
  // its own end.
  for (const JoinPart &p : parts) {
    auto slot = argumentMap.find(p.part);
    if (slot != argumentMap.end())
      slot->second.offset = 0;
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
    Value *index = builder->CreateSub(linearId, builder->getInt32(uint32_t(p.first)));
    return builder->CreateLoad(element, builder->CreateGEP(element, param, index));
  };

  const uint64_t count = join->ElementCount();
  for (size_t j = 0; j + 1 < parts.size(); ++j) {
    const JoinPart &p = parts[j];
    BasicBlock *otherwise = BasicBlock::Create(*context, "else", function, meet);
    BasicBlock *then = BasicBlock::Create(*context, "then", function, otherwise);
    Value *inside = builder->getTrue();
    if (p.first != 0)
      inside = builder->CreateICmpULE(builder->getInt32(uint32_t(p.first)), linearId);
    if (p.last + 1 != count)
      inside = builder->CreateAnd(
          inside, builder->CreateICmpULE(linearId, builder->getInt32(uint32_t(p.last))));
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
