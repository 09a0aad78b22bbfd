//===- KernelAncestors.cpp - Producer closure of each kernel record -------===//

#include "planning/BufferPlan.h"

namespace {

// Builds a kernel's ancestor bits from its producer arguments and the bits already stored for
// those producers. Entries must therefore be marked in ascending index order, or inherited bits
// are missing.
bool IsProducerKind(KernelArgKind kind) {
  return kind == KERNEL_ARG_PRODUCER || kind == KERNEL_ARG_DEPENDENCY;
}

} // namespace

void MarkKernelAncestors(PlanEntryList &entries, uint32_t a) {
  KernelPlanEntry &entry = entries[a];
  // Holds bits for earlier entries only, so a reader must check the size first.
  entry.ancestors.assign(a, false);
  const KernelNode *record = entry.kernel;
  if (!record)
    return;
  for (uint32_t i = 0; i < record->argCount; ++i) {
    KernelArgKind kind = record->argKinds[i];
    if (kind == KERNEL_ARG_NONE)
      break;
    if (!IsProducerKind(kind))
      continue;
    const auto *producer = reinterpret_cast<const KernelNode *>(record->argValues[i]);
    uint32_t p = producer->kernelIndex;
    // Producers always come before their consumers; anything else is no ancestor.
    if (p >= a)
      continue;
    entry.ancestors[p] = true;
    // If 2 reads 1 and 1 reads 0, entry 2 gets bit 0 from here.
    const std::vector<bool> &inherited = entries[p].ancestors;
    for (uint32_t bit = 0; bit < inherited.size() && bit < a; ++bit)
      if (inherited[bit])
        entry.ancestors[bit] = true;
  }
}
