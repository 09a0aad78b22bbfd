//===- Folding.cpp - Constant folding walk --------------------------------===//

#include "folding/Folding.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "folding/FoldingInternal.h"

namespace {

using Evaluation = bool (*)(const UopNode *, const UopNode *, uint8_t *);

/// The host evaluation of a node whose operand is constant, if its kind has one.
Evaluation EvaluationFor(const UopNode *node) {
  switch (node->kind) {
  case UOP_UNARY:
    if (node->params.unary.op == UNARY_OP_SQRT)
      return EvaluateSqrt;
    if (node->params.unary.op == UNARY_OP_REVERSE)
      return EvaluateReverse;
    return nullptr;
  case UOP_BROADCAST: return EvaluateBroadcast;
  case UOP_PAD: return EvaluatePad;
  case UOP_FFT: return EvaluateFilterFft;
  case UOP_WINOGRAD_UTRANSFORM: return EvaluateWinogradFilter;
  case UOP_CAST: return EvaluateCast;
  case UOP_TRANSPOSE: return EvaluateTranspose;
  default: return nullptr;
  }
}

/// Evaluates the node on the host and turns it into a UOP_FIXED node owning
/// the result. The operand is left to the arena: other readers keep it.
bool FoldInPlace(UopNode *node, Evaluation evaluate) {
  const UopNode *operand = node->inputs[0];
  const uint64_t size = node->ByteSize();
  auto *data = static_cast<uint8_t *>(std::calloc(1, size ? size : 1));
  if (!data)
    return false; // stays a kernel
  if (!evaluate(node, operand, data)) {
    std::free(data);
    return false;
  }
  // A broadcast that appends the last dimension is read one value per row by
  // the kernels; remember how often each value repeats.
  bool foldedBroadcast = false;
  uint64_t repeatCount = 0;
  if (node->kind == UOP_BROADCAST &&
      node->params.broadcast.axis == uint64_t(operand->layout.ndims)) {
    foldedBroadcast = true;
    repeatCount = node->params.broadcast.size;
    if (operand->params.fixed.foldedBroadcast)
      repeatCount *= operand->params.fixed.repeatCount;
  }
  std::memset(&node->params, 0, sizeof(node->params));
  node->kind = UOP_FIXED;
  node->params.fixed.data = data;
  node->params.fixed.ownsData = true;
  node->params.fixed.foldedBroadcast = foldedBroadcast;
  node->params.fixed.repeatCount = repeatCount;
  node->inputs[0] = node->inputs[1] = node->inputs[2] = nullptr;
  return true;
}

} // namespace

bool FoldNode(UopNode *node, std::set<const UopNode *> &visited) {
  if (!node)
    return false;
  // A node reached again (a fixed filter shared by two convolutions) is a
  // constant when it is fixed by now; its readers may still fold.
  if (!visited.insert(node).second)
    return node->kind == UOP_FIXED;
  if (node->kind == UOP_INPUT || node->kind > UOP_TRANSPOSE || node->kind < UOP_INPUT)
    return false;
  switch (node->kind) {
  case UOP_FIXED: return true;
  case UOP_BINARY:
  case UOP_LRN_OUTPUT:
  case UOP_JOIN:
    FoldNode(node->inputs[0], visited);
    FoldNode(node->inputs[1], visited);
    return false;
  case UOP_FMMA: return false;
  case UOP_CONVOLUTION:
    if (node->params.conv.op == 0)
      FoldNode(node->inputs[0], visited);
    return false;
  default: break;
  }
  const bool constantOperand = FoldNode(node->inputs[0], visited);
  const Evaluation evaluate = EvaluationFor(node);
  if (!constantOperand || !evaluate)
    return false;
  return FoldInPlace(node, evaluate);
}

namespace {

/// The operands FoldNode walks into, in its order; none for the kinds it stops at.
int FoldOperands(const UopNode *node, UopNode *out[2]) {
  if (node->kind == UOP_INPUT || node->kind > UOP_TRANSPOSE || node->kind < UOP_INPUT)
    return 0;
  switch (node->kind) {
  case UOP_FIXED:
  case UOP_FMMA: return 0;
  case UOP_BINARY:
  case UOP_LRN_OUTPUT:
  case UOP_JOIN:
    out[0] = node->inputs[0];
    out[1] = node->inputs[1];
    return 2;
  case UOP_CONVOLUTION:
    if (node->params.conv.op != 0)
      return 0;
    [[fallthrough]];
  default: out[0] = node->inputs[0]; return 1;
  }
}

} // namespace

/// FoldNode on every node in the order of its own recursion, operands first, from
/// an explicit stack: when FoldNode then meets a node, its operands are visited
/// already and it goes no deeper, so the graph's depth never reaches the call stack.
bool FoldConstants(UopNode *root) {
  std::set<const UopNode *> visited;
  if (!root)
    return false;
  struct Frame {
    UopNode *node;
    int next;
  };
  std::set<const UopNode *> entered{root};
  std::vector<Frame> stack{{root, 0}};
  bool constant = false;
  while (!stack.empty()) {
    Frame &top = stack.back();
    UopNode *operands[2] = {nullptr, nullptr};
    const int count = FoldOperands(top.node, operands);
    if (top.next < count) {
      UopNode *operand = operands[top.next++];
      if (operand && entered.insert(operand).second)
        stack.push_back({operand, 0});
      continue;
    }
    UopNode *node = top.node;
    stack.pop_back();
    constant = FoldNode(node, visited);
  }
  return constant;
}
