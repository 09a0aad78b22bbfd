//===- JoinAliases.cpp - Parts of an in-place join onto its buffer --------===//

#include "planning/JoinAliases.h"
#include "model/UopNode.h"

namespace {

// Redirects the plan entries of an in-place join's parts to the join's planned buffer, so that
// their kernels write straight into the joined result. Each part is traced through reshapes to a
// node with a record, and its element range becomes a byte offset and size. The join's bufferId
// and outputIndex are copied, so both must be set beforehand.
void AliasOntoJoin(KernelPlanEntry &entry, const KernelPlanEntry &joinEntry, KernelNode *joinRecord,
                   uint64_t byteOffset, uint64_t byteSize) {
  entry.kernel->outputIndex = joinRecord->outputIndex;
  entry.bufferId = joinEntry.bufferId;
  entry.byteOffset = byteOffset;
  entry.byteSize = byteSize;
  entry.joinTarget = joinRecord;
}

} // namespace

UopNode *ResolveRecordNode(UopNode *node, const NodeRecordMap &nodeToRecord) {
  // The node returned may still lack a record, so the caller has to look it up.
  while (node && node->kind == UOP_RESHAPE && node->inputs[0] && !nodeToRecord.count(node))
    node = node->inputs[0];
  return node;
}

void PropagateJoinAliases(const UopNode *join, PlanEntryList &entries, KernelNode *joinRecord,
                          const NodeRecordMap &nodeToRecord) {
  const std::vector<JoinPart> *parts = join->params.join.parts;
  if (!parts || joinRecord->kernelIndex >= entries.size())
    return;
  const KernelPlanEntry &joinEntry = entries[joinRecord->kernelIndex];
  for (const JoinPart &part : *parts) {
    const UopNode *node = ResolveRecordNode(part.part, nodeToRecord);
    if (!node || node->kind == UOP_INPUT || node->kind == UOP_FIXED)
      continue; // no kernel writes it (a fixed node maps to its constant buffer)
    auto found = nodeToRecord.find(node);
    if (found == nodeToRecord.end())
      continue;
    auto *record = static_cast<KernelNode *>(found->second);
    if (record->kernelIndex >= entries.size())
      continue;
    KernelPlanEntry &entry = entries[record->kernelIndex];
    uint64_t elementSize = DataTypeSize(entry.dataType);
    uint64_t byteOffset = part.first * elementSize;
    // The last index is inclusive, hence the + 1: elements 4 to 7 of a 4-byte type give offset 16
    // and size 16.
    uint64_t byteSize = (part.last - part.first + 1) * elementSize;
    AliasOntoJoin(entry, joinEntry, joinRecord, byteOffset, byteSize);
    // A split matrix product: its main and stripe kernels write the part too.
    if (!record->kernel) {
      for (uint32_t a = 0; a < record->argCount; ++a) {
        if (record->argKinds[a] != KERNEL_ARG_PRODUCER)
          continue;
        auto *writer = reinterpret_cast<KernelNode *>(record->argValues[a]);
        // Each writer gets the range of the whole part, not a share of it.
        if (writer && writer->kernelIndex < entries.size())
          AliasOntoJoin(entries[writer->kernelIndex], joinEntry, joinRecord, byteOffset, byteSize);
      }
    }
  }
}
