//===- BufferBinding.cpp - Planned buffers onto kernel records ------------===//

#include "planning/BufferPlan.h"
#include "model/UopNode.h"

// Follows each plan entry to its planned buffer and that buffer's group, and stores the group's
// OpenCL buffer in the kernel record; an entry that is excluded or has no group keeps its output
// unchanged.
void BindBuffersToKernels(PlanEntryList &entries, const PlannedBufferList &buffers,
                          BufferGroupList &groups, const ExcludedBufferSet &excluded,
                          const ClBufferOps &ops) {
  for (size_t e = entries.size(); e-- > 0;) {
    KernelPlanEntry &entry = entries[e];
    int32_t id = entry.bufferId;
    if (id < 0 || excluded.count(id) || static_cast<size_t>(id) >= buffers.size())
      continue;
    int32_t groupId = buffers[id].groupId;
    if (groupId < 0 || static_cast<size_t>(groupId) >= groups.size() || !entry.kernel)
      continue;
    cl_mem buffer = groups[groupId].buffer;
    if (!buffer)
      continue;
    entry.kernel->output = buffer;
    // Retaining before the release below keeps the buffer alive: with two records bound, its count
    // goes from 1 to 3, then to 2.
    ops.retain(buffer);
  }
  // Each buffer is now held only by the records bound to it.
  for (BufferGroup &group : groups) {
    if (group.buffer)
      ops.release(group.buffer);
    group.buffer = nullptr;
  }
}
