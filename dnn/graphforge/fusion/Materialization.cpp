//===- Materialization.cpp - Which nodes get their own output buffer ------===//
//
// A materialised node ends a kernel and writes its own buffer; every other node
// is evaluated inside the kernel of the materialised node that consumes it. A node
// read by two different consumers is materialised so it is computed once.
//
//===----------------------------------------------------------------------===//

#include "fusion/Materialization.h"
#include "model/UopNode.h"

#include <vector>

namespace {

void Materialize(UopNode *node) {
  if (node)
    node->materialized = true;
}

/// A copy that selects part of its operand (or reorders it) needs its own kernel.
bool IsSelectingCopy(const UopNode *copy) {
  const UopNode *operand = copy->inputs[0];
  return operand && operand->layout.ndims >= 1 && !IsIdentityCopy(copy);
}

void MarkJoinOperands(UopNode *join) {
  for (int i = 0; i < 2; ++i) {
    UopNode *part = join->inputs[i];
    if (!part)
      continue;
    if (part->IsInPlaceJoin())
      part->nestedInPlaceJoin = true;
    else
      part->materialized = true;
  }
}

/// The kind rule of step 1. Returns false for the kinds whose operands are not
/// visited (graph inputs and fixed data).
bool MarkByKind(UopNode *node) {
  switch (node->kind) {
  case UOP_INPUT:
  case UOP_FIXED:
    node->materialized = true;
    return false;
  case UOP_COPY:
    if (IsSelectingCopy(node))
      node->materialized = true;
    break;
  case UOP_BINARY:
    if (node->params.binary.op == BINARY_OP_MATMUL) {
      Materialize(node->inputs[0]);
      Materialize(node->inputs[1]);
    }
    break;
  case UOP_FMMA:
    Materialize(node->inputs[0]);
    Materialize(node->inputs[1]);
    Materialize(node->inputs[2]);
    break;
  case UOP_JOIN:
    if (node->IsInPlaceJoin())
      MarkJoinOperands(node);
    else
      node->materialized = true;
    break;
  case UOP_POOLING:
  case UOP_CONVOLUTION:
  case UOP_LRN_SCALE:
  case UOP_FFT:
  case UOP_IFFT:
  case UOP_WINOGRAD_VTRANSFORM:
  case UOP_WINOGRAD_ATRANSFORM:
    node->materialized = true;
    break;
  default:
    break;
  }
  if (node->graphOutput)
    node->materialized = true;
  return true;
}

} // namespace

/// Depth first with an explicit stack, in the order a recursive walk would take:
/// a node is marked by its kind when first entered, each operand not yet consumed
/// is walked in full before the node's next operand, and only then is the node
/// entered as that operand's consumer.
void MarkMaterializedNodes(UopNode *root, MaterializationMap &consumers) {
  if (!root)
    return;
  struct Frame {
    UopNode *node;
    int next;
  };
  std::vector<Frame> stack;
  auto enter = [&stack](UopNode *node) {
    if (MarkByKind(node)) {
      stack.push_back({node, 0});
    } else if (node->graphOutput) {
      node->materialized = true;
    }
  };
  enter(root);
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next > 0) {
      // The operand before this one has been walked: enter its consumer.
      UopNode *done = top.node->inputs[top.next - 1];
      if (done && !consumers.count(done)) {
        consumers[done] = top.node;
        if (done->kind == UOP_TRANSPOSE)
          done->materialized = true;
      }
    }
    if (top.next >= 3) {
      stack.pop_back();
      continue;
    }
    UopNode *node = top.node;
    UopNode *operand = node->inputs[top.next++];
    if (!operand)
      continue;
    auto found = consumers.find(operand);
    if (found != consumers.end()) {
      if (found->second != node)
        operand->materialized = true; // a second consumer
      continue;
    }
    enter(operand);
  }
}

bool CanFuseIntoConsumer(const UopNode *node) {
  switch (node->kind) {
  case UOP_INPUT:
  case UOP_FIXED:
  case UOP_LRN_OUTPUT:
  case UOP_BROADCAST:
  case UOP_RESHAPE:
  case UOP_PAD:
  case UOP_WINOGRAD_UTRANSFORM:
  case UOP_CAST:
  case UOP_TRANSPOSE:
  case UOP_OTHER:
    return true;
  case UOP_COPY:
    return !node->inputs[0] || node->inputs[0]->layout.ndims < 1 || IsIdentityCopy(node);
  case UOP_UNARY:
    return node->params.unary.op != UNARY_OP_SOFTMAX;
  case UOP_BINARY:
    return node->params.binary.op != BINARY_OP_MATMUL;
  case UOP_JOIN:
    return node->IsInPlaceJoin();
  default: // fused products, pooling, convolutions, LRN scale, FFTs, transforms
    return false;
  }
}
