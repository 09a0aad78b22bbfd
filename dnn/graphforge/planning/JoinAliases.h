//===- JoinAliases.h - Parts of an in-place join onto its buffer ----------===//
//
// The parts of a join realised in place write into the join record's buffer at
// their byte offsets: their plan entries share the join's planned buffer.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_JOINALIASES_H
#define GRAPHFORGE_JOINALIASES_H

#include "planning/BufferPlan.h"

/// The node whose record holds `node`'s value: the node itself when it has a
/// record, else, through reshapes without a record of their own, the first node
/// that has one, or the last of the chain (which is then compiled for them all).
UopNode *ResolveRecordNode(UopNode *node, const NodeRecordMap &nodeToRecord);

/// Aliases the parts of an in-place join onto the join record's buffer.
void PropagateJoinAliases(const UopNode *join, PlanEntryList &entries, KernelNode *joinRecord,
                          const NodeRecordMap &nodeToRecord);

#endif // GRAPHFORGE_JOINALIASES_H
