//===- MatMulFusion.h - Matrix product into its addition ------------------===//
//
// After lowering and constant folding the driver runs FuseMatMulAdditions, which
// does, for each requested output in order (one visited set and one
// materialisation map for the whole call):
//
//   FuseMatMulAdd(&root, fusionVisited);
//   if (!materialisation.count(root))
//     MarkMaterializedNodes(root, materialisation);
//
// FuseMatMulAdd turns add(matmul(A, B), C) into one fused multiply-add node over
// A, B, C. The product node is left to the node arena: a product that another
// consumer still reads stays valid and is compiled on its own for that consumer.
// MarkMaterializedNodes (Materialization.h) then decides which nodes get their
// own output buffer and end a kernel.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_MATMULFUSION_H
#define GRAPHFORGE_MATMULFUSION_H

#include <cstddef>
#include <set>

struct UopNode;

/// Nodes already walked by the fusion of one call.
using FusionVisitedSet = std::set<const UopNode *>;

/// Fusion then materialisation over the roots of one call, in order; a fused
/// root is replaced in the array.
void FuseMatMulAdditions(UopNode **roots, size_t count);

/// Walks the graph below the node in `slot` and fuses every addition of an
/// unmaterialised matrix product, in place.
void FuseMatMulAdd(UopNode **slot, FusionVisitedSet &visited);

/// Rewrites the addition in `slot` into a UOP_FMMA node over the product's
/// operands and the addend, with the addend's layout. The addition must satisfy
/// the fusion conditions (see FuseMatMulAdd); the product node is not freed.
void MakeFmmaNode(UopNode **slot);

#endif // GRAPHFORGE_MATMULFUSION_H
