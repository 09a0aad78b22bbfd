//===- FusedBody.cpp - Fused element-wise kernel bodies --------------------===//
//
// A fused kernel evaluates its root and every non-materialised node below it
// element by element in registers; the materialised nodes below it are its
// arguments, read from their buffers. Each node's value is emitted once per
// kernel and cached in valueMap.
//
//===----------------------------------------------------------------------===//

#include "codegen/KernelBuilder.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>

#include "builtins/BuiltinGenerators.h"
#include "ir/BuiltinMangling.h"
#include "lowering/Lowering.h"
#include "fusion/MatMulFusion.h"
#include "fusion/Materialization.h"
#include "lowering/ConvolutionSizes.h"
#include "lowering/FftTables.h"

using namespace llvm;

bool IsMatrixProduct(const UopNode *node) {
  return (node->kind == UOP_BINARY && node->params.binary.op == BINARY_OP_MATMUL) ||
         (node->kind == UOP_FMMA && node->params.fmma.op == 0);
}

bool KernelBuilder::IsRowBroadcast(const UopNode *node) const {
  if (batchCount == 0 || node->kind != UOP_FIXED || !node->params.fixed.foldedBroadcast)
    return false;
  // The data repeats each value over runs of repeatCount elements. It is one
  // value per result row when it covers the result element by element and every
  // row lies inside one run, whatever shape the chain gives the data on its way.
  const uint64_t repeats = node->params.fixed.repeatCount;
  const uint64_t columns = expansionPositions ? expansionPositions : matrixColumns;
  return repeats != 0 && columns != 0 && repeats % columns == 0 &&
         node->ElementCount() == batchCount * matrixRows * columns;
}

/// The operands the fused walks follow, by kind; -1 for a kind they stop at.
int FusedOperandCount(const UopNode *node) {
  switch (node->kind) {
  case UOP_INPUT:
  case UOP_FIXED: return 0;
  case UOP_COPY:
  case UOP_UNARY:
  case UOP_BROADCAST:
  case UOP_RESHAPE:
  case UOP_CAST:
  case UOP_TRANSPOSE: return 1;
  case UOP_BINARY:
  case UOP_LRN_OUTPUT:
  case UOP_JOIN: return 2;
  case UOP_FMMA: return 3;
  default: return -1;
  }
}


Type *KernelBuilder::ElementType(const UopNode *node) {
  Type *type = LlvmTypeForDataType(*context, node->layout.type);
  return type ? type : Type::getInt8Ty(*context);
}

Function *KernelBuilder::DeclareFunction(const char *name, Type *result, ArrayRef<Type *> params) {
  Module *module = builder->GetInsertBlock()->getModule();
  FunctionType *type = FunctionType::get(result, params, false);
  if (Function *function = GetOrInsertNamedBuiltin(module, name, type))
    return function;
  // The name is taken at another type: the kernel is dropped, and the call
  // goes to a stand-in under a fresh name until then.
  emitFailed = true;
  return Function::Create(type, GlobalValue::ExternalLinkage, name, module);
}

Value *KernelBuilder::ValueOf(const UopNode *node) {
  auto found = valueMap.find(node);
  if (found != valueMap.end() && found->second)
    return found->second;
  emitFailed = true; // a node the body cannot compute; the kernel is dropped
  return UndefValue::get(ElementType(node));
}

Value *KernelBuilder::LoadAt(const UopNode *node, Value *pointer, Value *index) {
  Type *element = ElementType(node);
  auto *constant = dyn_cast<ConstantInt>(index);
  if (!constant || !constant->isZero())
    pointer = builder->CreateGEP(element, pointer, index);
  // Vector elements (complex values) may sit at any element of a row: only the
  // alignment of their scalars holds.
  if (element->isVectorTy())
    return builder->CreateAlignedLoad(element, pointer,
                                      Align(element->getScalarSizeInBits() / 8));
  return builder->CreateLoad(element, pointer);
}

void KernelBuilder::BuildKernelBody(unsigned kernel) {
  BasicBlock *entry = BasicBlock::Create(*context, "KERNEL_ENTRY", functions[kernel]);
  builder->SetInsertPoint(entry);
  if (CanFuseIntoConsumer(root)) {
    Function *linear = DeclareFunction("_Z20get_global_linear_id", builder->getInt32Ty(), {});
    linearId = builder->CreateCall(linear);
    VisitedSet visited;
    VisitFusedNodes(visited, &KernelBuilder::CollectFusedInputs, kernel);
    EmitMainLoop(kernel);
  } else {
    if (kernel == 0)
      fusedNodes.push_back(root);
    if (!EmitNodeKernel(kernel))
      emitFailed = true;
  }
  builder->CreateRetVoid();
  EraseDeadInstructions(functions[kernel]);
  FinalizeArguments(kernel);
  bool materializeFailed = false;
  MaterializeBuiltins(*modules[kernel], &materializeFailed);
  emitFailed |= materializeFailed;
}

void KernelBuilder::VisitFusedNodes(VisitedSet &visited, NodeVisitor callback, unsigned kernel) {
  // Explicit post-order walk: chains can be long, and the root is pushed first.
  struct Frame {
    UopNode *node;
    int next;
  };
  SmallVector<Frame, 16> stack;
  auto enter = [&](UopNode *node) {
    if (!node || visited.count(node))
      return;
    if (node->kind > UOP_FIXED) {
      for (int i = 0; i < 2; ++i)
        if (node->inputs[i] && node->inputs[i]->kind == UOP_BROADCAST)
          node->inputs[i]->materialized = true;
    }
    if (!CanFuse(node))
      node->materialized = true;
    stack.push_back({node, 0});
  };
  enter(root);
  while (!stack.empty()) {
    Frame &frame = stack.back();
    UopNode *node = frame.node;
    const int operands = FusedOperandCount(node);
    const bool descend = !node->materialized || node == root;
    if (descend && operands > 0 && frame.next < operands) {
      UopNode *operand = node->inputs[frame.next++];
      enter(operand);
      continue;
    }
    stack.pop_back();
    if (visited.count(node))
      continue;
    if (descend && operands < 0) {
      visited.insert(node); // a kind the fused body does not reach into
      continue;
    }
    (this->*callback)(node, kernel);
    visited.insert(node);
  }
}

bool KernelBuilder::CanFuse(UopNode *node) {
  if (CanFuseIntoConsumer(node))
    return true;
  if (node->materialized || !IsMatrixProduct(node))
    return false;
  const UopNode *a = node->inputs[0];
  const UopNode *b = node->inputs[1];
  if (!a || !b)
    return false;
  const int m = b->layout.ndims;
  if (m < 1 || b->layout.dims[m - 1].size == 1)
    return false; // a matrix-vector product keeps its own kernel
  if (batchCount != 0)
    return node == matrixNode;
  const int n = a->layout.ndims;
  batchCount = 1;
  for (int d = 0; d + 2 < n; ++d)
    batchCount *= a->layout.dims[d].size;
  matrixRows = m >= 2 && a->layout.ndims >= m ? a->layout.dims[m - 2].size : 1;
  matrixColumns = b->layout.dims[m - 1].size;
  matrixNode = node;
  if (node->NeedsAlignedColumns()) {
    if (const UopNode *expansion = FindConvolutionInput(node))
      expansionPositions = GetConvolutionSizes(expansion).positions;
  }
  return true;
}

void KernelBuilder::CollectFusedInputs(UopNode *node, unsigned kernel) {
  if (IsMatrixProduct(node) && (!node->materialized || node == root)) {
    UopNode *addend = node->kind == UOP_FMMA ? node->inputs[2] : nullptr;
    pointerMap[node] = isStripe[kernel]
                           ? EmitMatMulStripe(node->inputs[0], node->inputs[1], addend, kernel)
                           : EmitMatMulParts(node->inputs[0], node->inputs[1], addend, kernel);
    return;
  }
  if (node == root || !node->materialized)
    return;
  auto slot = argumentMap.find(node);
  if (slot == argumentMap.end()) {
    emitFailed = true;
    return;
  }
  Value *param = FunctionArgument(functions[kernel], slot->second.index);
  Type *element = ElementType(node);
  // A row broadcast is then read once, at the work item's first element.
  Value *advance = batchCount ? EmitWorkItemIndex(kernel) : linearId;
  pointerMap[node] = builder->CreateGEP(element, param, advance);
}

// A node read from its argument: one load at `index`, the first time it is met.
void KernelBuilder::LoadOnce(const UopNode *node, Value *index) {
  if (valueMap.count(node))
    return;
  auto pointer = pointerMap.find(node);
  if (pointer == pointerMap.end()) {
    emitFailed = true;
    return;
  }
  valueMap[node] = LoadAt(node, pointer->second, index);
}

void KernelBuilder::EmitFusedNode(UopNode *node, unsigned kernel) {
  if ((node->materialized && node != root) || IsMatrixProduct(node)) {
    Value *index = IsRowBroadcast(node) ? builder->getInt32(0) : loopIndex;
    LoadOnce(node, index);
    // The product's code is part of this kernel: it is listed, so that the kernel
    // is not taken for one that reads its operands element by element.
    if (kernel == 0 && IsMatrixProduct(node) && (!node->materialized || node == root))
      fusedNodes.push_back(node);
    return;
  }

  if (kernel == 0 && node->kind != UOP_INPUT && node->kind != UOP_FIXED)
    fusedNodes.push_back(node);
  switch (node->kind) {
  case UOP_INPUT:
  case UOP_FIXED:
    LoadOnce(node, loopIndex);
    return;
  case UOP_COPY:
  case UOP_BROADCAST:
  case UOP_RESHAPE:
  case UOP_TRANSPOSE:
    valueMap[node] = ValueOf(node->inputs[0]);
    return;
  case UOP_UNARY:
    valueMap[node] = EmitUnary(node->params.unary.op, ValueOf(node->inputs[0]));
    return;
  case UOP_BINARY:
    valueMap[node] = EmitFloatBinary(node->params.binary.op, ValueOf(node->inputs[0]),
                                     ValueOf(node->inputs[1]));
    return;
  case UOP_LRN_OUTPUT: {
    Value *x = ValueOf(node->inputs[0]);
    Value *scale = ValueOf(node->inputs[1]);
    Type *type = ElementType(node);
    Value *exponent = ConstantFP::get(type, -double(node->params.lrn.beta));
    // Half precision takes pow's own half form; float keeps its plain declaration.
    Value *power = type->isHalfTy()
                       ? CallUnaryBuiltin("pow", {scale, exponent})
                       : builder->CreateCall(DeclareFunction("_Z3powff", type, {type, type}),
                                             {scale, exponent});
    valueMap[node] = builder->CreateFMul(x, power);
    return;
  }
  case UOP_JOIN:
    AddJoinParts(node);
    if (!node->nestedInPlaceJoin || node == root)
      EmitJoinSelect(node, kernel);
    return;
  case UOP_CAST: {
    Value *x = ValueOf(node->inputs[0]);
    const int32_t to = node->layout.type;
    const int32_t from = node->inputs[0]->layout.type;
    if (to == DT_F16 && from == DT_F32)
      x = builder->CreateFPTrunc(x, ElementType(node));
    else if (to == DT_F32 && from == DT_F16)
      x = builder->CreateFPExt(x, ElementType(node));
    else if (to != from)
      emitFailed = true; // no other conversion has an element-wise form here
    valueMap[node] = x;
    return;
  }
  default:
    return; // no value: a consumer that asks for it fails the kernel
  }
}

void KernelBuilder::EmitMainLoop(unsigned kernel) {
  const bool loopForm = width[kernel] > 1 || batchCount != 0;
  BasicBlock *loopBody = nullptr;
  BasicBlock *loopExit = nullptr;
  PHINode *loopPhi = nullptr;
  Value *bound = nullptr;
  if (loopForm) {
    bound = builder->getInt32(width[kernel]);
    if (expansionPositions != 0) {
      Value *lastBlock = builder->getInt32(uint32_t(matrixColumns / 32 - 1));
      Value *inside = builder->CreateICmpSLT(EmitGlobalId(0), lastBlock);
      bound = builder->CreateSelect(inside, bound,
                                    builder->getInt32(uint32_t(expansionPositions % 32)));
    }
    Value *base = EmitWorkItemIndex(kernel);
    Function *function = functions[kernel];
    loopExit = BasicBlock::Create(*context, "main_loop_exit", function);
    loopBody = BasicBlock::Create(*context, "main_loop_body", function);
    BasicBlock *entry = builder->GetInsertBlock();
    builder->CreateCondBr(EmitRangeCheck(kernel), loopBody, loopExit);
    builder->SetInsertPoint(loopBody);
    loopPhi = builder->CreatePHI(builder->getInt32Ty(), 2, "main_loop_index");
    loopPhi->addIncoming(builder->getInt32(0), entry);
    loopIndex = loopPhi;
    elementIndex = builder->CreateAdd(loopIndex, base);
  } else {
    elementIndex = isStripe[kernel] ? EmitWorkItemIndex(kernel) : linearId;
    loopIndex = builder->getInt32(0);
  }

  Value *strided = nullptr;
  Value *transposed = nullptr;
  if (root->kind == UOP_BROADCAST)
    strided = EmitStridedIndex(elementIndex);
  else if (root->kind == UOP_TRANSPOSE)
    transposed = EmitTransposeIndex(elementIndex);

  VisitedSet visited;
  VisitFusedNodes(visited, &KernelBuilder::EmitFusedNode, kernel);
  Value *value = ValueOf(root);

  const unsigned outputParam = unsigned(functions[kernel]->arg_size() - 1);
  Value *out = EmitArgumentPointer(kernel, outputParam, outputOffset);
  Type *element = ElementType(root);
  if (root->kind == UOP_BROADCAST) {
    const uint64_t axis = root->params.broadcast.axis;
    Value *step = builder->getInt32(
        uint32_t(axis < uint64_t(root->layout.ndims) ? root->layout.dims[axis].stride : 0));
    Value *copies = builder->getInt32(uint32_t(root->params.broadcast.size));
    Function *function = functions[kernel];
    BasicBlock *end = BasicBlock::Create(*context, "loop_end", function);
    BasicBlock *body = BasicBlock::Create(*context, "loop_body", function);
    BasicBlock *before = builder->GetInsertBlock();
    builder->CreateCondBr(builder->CreateICmpSLT(builder->getInt32(0), copies), body, end);
    builder->SetInsertPoint(body);
    PHINode *copy = builder->CreatePHI(builder->getInt32Ty(), 2, "loop_index");
    copy->addIncoming(builder->getInt32(0), before);
    Value *index = builder->CreateAdd(builder->CreateMul(copy, step), strided);
    builder->CreateStore(value, builder->CreateGEP(element, out, index));
    Value *next = builder->CreateAdd(copy, builder->getInt32(1));
    copy->addIncoming(next, builder->GetInsertBlock());
    builder->CreateCondBr(builder->CreateICmpSLT(next, copies), body, end);
    builder->SetInsertPoint(end);
  } else if (root->kind == UOP_TRANSPOSE) {
    builder->CreateStore(value, builder->CreateGEP(element, out, transposed));
  } else {
    builder->CreateStore(value, builder->CreateGEP(element, out, elementIndex));
  }

  if (loopForm) {
    Value *next = builder->CreateAdd(loopIndex, builder->getInt32(1));
    loopPhi->addIncoming(next, builder->GetInsertBlock());
    builder->CreateCondBr(builder->CreateICmpSLT(next, bound), loopBody, loopExit);
    builder->SetInsertPoint(loopExit);
  }
}
