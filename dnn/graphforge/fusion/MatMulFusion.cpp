//===- MatMulFusion.cpp - Fusing a matrix product into its addition -------===//

#include "fusion/MatMulFusion.h"

#include <vector>
#include "fusion/Materialization.h"
#include "model/UopNode.h"

namespace {

bool IsUnmaterializedMatMul(const UopNode *node) {
  return node && node->kind == UOP_BINARY && node->params.binary.op == BINARY_OP_MATMUL &&
         !node->materialized;
}

uint64_t LastExtent(const UopNode *node) {
  int32_t ndims = node->layout.ndims;
  return ndims >= 1 ? node->layout.dims[ndims - 1].size : 1;
}

/// add(a, b) with two different operands, a last extent other than 1, and a
/// matrix product on either side that no earlier output materialised.
bool IsFusibleAddition(const UopNode *node) {
  if (node->kind != UOP_BINARY || node->params.binary.op != BINARY_OP_ADD)
    return false;
  const UopNode *a = node->inputs[0];
  const UopNode *b = node->inputs[1];
  if (a == b || LastExtent(node) == 1)
    return false;
  return IsUnmaterializedMatMul(a) || IsUnmaterializedMatMul(b);
}

} // namespace

void MakeFmmaNode(UopNode **slot) {
  UopNode *add = *slot;
  // The product is the operand that met the fusion condition: the first operand
  // when it is an unmaterialised product, else the second. (A materialised
  // product on the first side must not be taken in place of an unmaterialised
  // one on the second.)
  UopNode *product = IsUnmaterializedMatMul(add->inputs[0]) ? add->inputs[0] : add->inputs[1];
  UopNode *addend = product == add->inputs[0] ? add->inputs[1] : add->inputs[0];

  add->kind = UOP_FMMA;
  add->params.fmma.op = 0;
  add->inputs[0] = product->inputs[0];
  add->inputs[1] = product->inputs[1];
  add->inputs[2] = addend;
  add->layout = addend->layout;
  // The product node belongs to the arena and stays valid for other readers.
}

/// Depth first from the slot, operands in order, from an explicit stack (the
/// first operand on top, so its subgraph is done before the second is begun).
void FuseMatMulAdd(UopNode **slot, FusionVisitedSet &visited) {
  std::vector<UopNode *> stack;
  if (slot && *slot)
    stack.push_back(*slot);
  auto pushOperands = [&stack](UopNode *node, int count) {
    for (int i = count - 1; i >= 0; --i)
      if (node->inputs[i])
        stack.push_back(node->inputs[i]);
  };
  while (!stack.empty()) {
    UopNode *node = stack.back();
    stack.pop_back();
    if (!visited.insert(node).second)
      continue;
    switch (node->kind) {
    case UOP_BINARY:
      if (IsFusibleAddition(node)) {
        MakeFmmaNode(&node);
        pushOperands(node, 3);
        continue;
      }
      [[fallthrough]];
    case UOP_LRN_OUTPUT:
    case UOP_JOIN:
      pushOperands(node, 2);
      continue;
    case UOP_CONVOLUTION:
      if (node->params.conv.op != 0)
        continue;
      [[fallthrough]];
    case UOP_COPY:
    case UOP_UNARY:
    case UOP_POOLING:
    case UOP_LRN_SCALE:
    case UOP_BROADCAST:
    case UOP_RESHAPE:
    case UOP_FFT:
    case UOP_IFFT:
    case UOP_WINOGRAD_VTRANSFORM:
    case UOP_WINOGRAD_ATRANSFORM:
    case UOP_CAST:
    case UOP_TRANSPOSE:
      pushOperands(node, 1);
      continue;
    default: // inputs, fixed data, fused products, pads, filter transforms, others
      continue;
    }
  }
}

void FuseMatMulAdditions(UopNode **roots, size_t count) {
  FusionVisitedSet fusionVisited;
  MaterializationMap materialization;
  for (size_t i = 0; i < count; ++i) {
    FuseMatMulAdd(&roots[i], fusionVisited);
    if (!materialization.count(roots[i]))
      MarkMaterializedNodes(roots[i], materialization);
  }
}
