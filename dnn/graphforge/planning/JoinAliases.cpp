//===- JoinAliases.cpp - Parts of an in-place join onto its buffer --------===//

#include "planning/JoinAliases.h"
#include "model/UopNode.h"

namespace {

void AliasOntoJoin(KernelPlanEntry &entry, const KernelPlanEntry &joinEntry, KernelNode *joinRecord,
                   uint64_t byteOffset, uint64_t byteSize) {
  entry.kernel->outputIndex = joinRecord->outputIndex;
  entry.bufferId = joinEntry.bufferId;
  entry.byteOffset = byteOffset;
  entry.byteSize = byteSize;
  entry.joinTarget = joinRecord;
}

} // namespace

void PropagateJoinAliases(const UopNode *join, PlanEntryList &entries, KernelNode *joinRecord,
                          const NodeRecordMap &nodeToRecord) {
  const std::vector<JoinPart> *parts = join->params.join.parts;
  if (!parts || joinRecord->kernelIndex >= entries.size())
    return;
  const KernelPlanEntry &joinEntry = entries[joinRecord->kernelIndex];
  for (const JoinPart &part : *parts) {
    auto found = nodeToRecord.find(SkipReshapes(part.part));
    if (found == nodeToRecord.end())
      continue;
    auto *record = static_cast<KernelNode *>(found->second);
    if (record->kernelIndex >= entries.size())
      continue;
    KernelPlanEntry &entry = entries[record->kernelIndex];
    uint64_t elementSize = DataTypeSize(entry.dataType);
    uint64_t byteOffset = part.first * elementSize;
    uint64_t byteSize = (part.last - part.first + 1) * elementSize;
    AliasOntoJoin(entry, joinEntry, joinRecord, byteOffset, byteSize);
    // A split matrix product: its main and stripe kernels write the part too.
    if (!record->kernel) {
      for (uint32_t a = 0; a < record->argCount; ++a) {
        if (record->argKinds[a] != KERNEL_ARG_PRODUCER)
          continue;
        auto *writer = reinterpret_cast<KernelNode *>(record->argValues[a]);
        if (writer && writer->kernelIndex < entries.size())
          AliasOntoJoin(entries[writer->kernelIndex], joinEntry, joinRecord, byteOffset, byteSize);
      }
    }
  }
}
