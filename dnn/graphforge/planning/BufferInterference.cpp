//===- BufferInterference.cpp - Which planned buffers may live together ---===//
//
// Two planned buffers interfere when the kernels writing them may run in any order,
// or when the later writer could overwrite a result that a reader still needs. A
// kernel that reads its producer element by element, at the same element size, may
// write over the buffer it reads.
//
//===----------------------------------------------------------------------===//

#include "planning/BufferPlan.h"
#include "model/UopNode.h"

namespace {

bool ReadsDirectly(const KernelNode *reader, const KernelNode *producer) {
  if (!reader || !producer)
    return false;
  for (uint32_t i = 0; i < reader->argCount; ++i) {
    KernelArgKind kind = reader->argKinds[i];
    if (kind == KERNEL_ARG_NONE)
      break;
    if ((kind == KERNEL_ARG_PRODUCER || kind == KERNEL_ARG_DEPENDENCY) &&
        reinterpret_cast<const KernelNode *>(reader->argValues[i]) == producer)
      return true;
  }
  return false;
}

bool IsAncestor(const PlanEntryList &entries, uint32_t ancestor, uint32_t descendant) {
  const std::vector<bool> &bits = entries[descendant].ancestors;
  return ancestor < bits.size() && bits[ancestor];
}

/// A direct read forbids sharing unless the reader works element by element on
/// elements of the same size and writes each element where it read it (it then
/// overwrites each element only after reading it). A part of an in-place join
/// writes at its offset in the join's buffer, over elements not yet read.
bool DirectReadForbidsSharing(const KernelPlanEntry &reader, const KernelPlanEntry &producer) {
  if (!ReadsDirectly(reader.kernel, producer.kernel))
    return false;
  return !(reader.allElementWise && reader.byteOffset == 0 &&
           DataTypeSize(reader.dataType) == DataTypeSize(producer.dataType));
}

bool EntriesInterfere(const PlanEntryList &entries, uint32_t i, uint32_t j) {
  if (DirectReadForbidsSharing(entries[j], entries[i]) ||
      DirectReadForbidsSharing(entries[i], entries[j]))
    return true;
  uint32_t ancestor, descendant;
  if (IsAncestor(entries, j, i)) {
    ancestor = j;
    descendant = i;
  } else if (IsAncestor(entries, i, j)) {
    ancestor = i;
    descendant = j;
  } else {
    return true; // unordered kernels may run at the same time
  }
  return !ReadersFinishBefore(ancestor, descendant, entries);
}

} // namespace

bool ReadersFinishBefore(uint32_t ancestor, uint32_t descendant, const PlanEntryList &entries) {
  const KernelNode *descendantRecord = entries[descendant].kernel;
  for (const KernelNode *reader : entries[ancestor].consumers) {
    if (reader == descendantRecord)
      continue;
    if (!IsAncestor(entries, reader->kernelIndex, descendant))
      return false;
  }
  return true;
}

void ComputeBufferInterference(PlannedBufferList &buffers, const PlanEntryList &entries) {
  const size_t count = buffers.size();
  for (PlannedBuffer &buffer : buffers)
    buffer.interference.assign(count, false);

  auto valid = [count](int32_t id) { return id >= 0 && static_cast<size_t>(id) < count; };
  for (uint32_t i = 0; i < entries.size(); ++i) {
    int32_t b = entries[i].bufferId;
    if (!valid(b))
      continue;
    for (uint32_t j = i + 1; j < entries.size(); ++j) {
      int32_t c = entries[j].bufferId;
      if (!valid(c) || c == b)
        continue;
      if (!EntriesInterfere(entries, i, j))
        continue;
      buffers[b].interference[c] = true;
      buffers[c].interference[b] = true;
    }
  }
}
