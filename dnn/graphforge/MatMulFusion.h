//===- MatMulFusion.h - Matrix product into its addition, materialisation -===//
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
// MarkMaterializedNodes decides which nodes get their own output buffer and end
// a kernel; CanFuseIntoConsumer is the kind rule the kernel builders use to
// decide how far a kernel reaches.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_MATMULFUSION_H
#define GRAPHFORGE_MATMULFUSION_H

#include <cstddef>
#include <map>
#include <set>

struct UopNode;

/// Nodes already walked by the fusion of one call.
using FusionVisitedSet = std::set<const UopNode *>;
/// Node to the first consumer that reached it, shared by all outputs of a call.
using MaterializationMap = std::map<const UopNode *, const UopNode *>;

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

/// Marks the nodes from `node` downward that get their own output buffer.
void MarkMaterializedNodes(UopNode *node, MaterializationMap &consumers);

/// Whether the node can be evaluated inside the kernel of a consumer.
bool CanFuseIntoConsumer(const UopNode *node);

#endif // GRAPHFORGE_MATMULFUSION_H
