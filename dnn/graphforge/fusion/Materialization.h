//===- Materialization.h - Which nodes end a kernel -----------------------===//
//
// MarkMaterializedNodes decides which nodes get their own output buffer and end
// a kernel; CanFuseIntoConsumer is the kind rule the kernel builders use to
// decide how far a kernel reaches.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_MATERIALIZATION_H
#define GRAPHFORGE_MATERIALIZATION_H

#include <map>

struct UopNode;

/// Node to the first consumer that reached it, shared by all outputs of a call.
using MaterializationMap = std::map<const UopNode *, const UopNode *>;

/// Marks the nodes from `node` downward that get their own output buffer.
void MarkMaterializedNodes(UopNode *node, MaterializationMap &consumers);

/// Whether the node can be evaluated inside the kernel of a consumer.
bool CanFuseIntoConsumer(const UopNode *node);

#endif // GRAPHFORGE_MATERIALIZATION_H
