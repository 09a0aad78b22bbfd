//===- BufferAllocation.cpp - Planned buffers onto OpenCL buffers ---------===//
//
// With buffer reuse on, planned buffers are taken largest first and each group
// gathers every later buffer that interferes with none of its members; a group is
// as large as its first member. With reuse off every planned buffer gets its own.
// A failed buffer creation fails the whole allocation: no group is left holding a
// NULL buffer that a kernel would later write through.
//
//===----------------------------------------------------------------------===//

#include "planning/BufferPlan.h"

#include <algorithm>

namespace {

cl_mem CreateWithClApi(cl_context context, size_t byteSize, cl_int *status) {
  // A tensor with a zero extent still gets a buffer to bind (OpenCL refuses a
  // size of 0), so that empty results behave alike in every form.
  return clCreateBuffer(context, 0, byteSize ? byteSize : 1, nullptr, status);
}

cl_int RetainWithClApi(cl_mem buffer) { return clRetainMemObject(buffer); }
cl_int ReleaseWithClApi(cl_mem buffer) { return clReleaseMemObject(buffer); }

cl_context ContextOf(const ksxtenraContext *context) {
  return context ? context->clContext : nullptr;
}

/// Creates the group's buffer; returns 0 or the failure's status.
int CreateGroupBuffer(BufferGroup &group, cl_context context, const ClBufferOps &ops) {
  cl_int status = CL_SUCCESS;
  group.buffer = ops.create(context, group.byteSize, &status);
  if (group.buffer && status == CL_SUCCESS)
    return 0;
  if (group.buffer)
    ops.release(group.buffer);
  group.buffer = nullptr;
  return status != CL_SUCCESS ? status : CL_MEM_OBJECT_ALLOCATION_FAILURE;
}

/// Undoes a partial allocation: releases the buffers created so far and ungroups.
int AbandonGroups(BufferGroupList &groups, PlannedBufferList &buffers, const ClBufferOps &ops,
                  int status) {
  for (BufferGroup &group : groups)
    if (group.buffer)
      ops.release(group.buffer);
  groups.clear();
  for (PlannedBuffer &buffer : buffers)
    buffer.groupId = -1;
  return status;
}

bool IsExcluded(const ExcludedBufferSet &excluded, uint32_t id) {
  return excluded.count(static_cast<int32_t>(id)) != 0;
}

} // namespace

const ClBufferOps &DefaultClBufferOps() {
  static const ClBufferOps ops = {CreateWithClApi, RetainWithClApi, ReleaseWithClApi};
  return ops;
}

std::vector<std::pair<uint32_t, uint64_t>> CollectBufferSizes(const PlannedBufferList &buffers) {
  std::vector<std::pair<uint32_t, uint64_t>> sizes;
  sizes.reserve(buffers.size());
  for (uint32_t id = 0; id < buffers.size(); ++id)
    sizes.emplace_back(id, buffers[id].byteSize);
  return sizes;
}

bool InterferesWithGroup(const PlannedBufferList &buffers, uint32_t id,
                         const std::vector<uint32_t> &members) {
  const std::vector<bool> &row = buffers[id].interference;
  for (uint32_t member : members)
    if (member < row.size() && row[member])
      return true;
  return false;
}

int AllocateSharedBuffers(BufferGroupList &groups, PlannedBufferList &buffers,
                          const ksxtenraContext *context, const ExcludedBufferSet &excluded,
                          const ClBufferOps &ops) {
  auto sizes = CollectBufferSizes(buffers);
  // Largest first; equal sizes keep id order so the plan is deterministic.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });

  for (size_t s = 0; s < sizes.size(); ++s) {
    uint32_t id = sizes[s].first;
    if (IsExcluded(excluded, id) || buffers[id].groupId != -1)
      continue;
    BufferGroup group;
    group.id = static_cast<uint32_t>(groups.size());
    group.byteSize = sizes[s].second;
    group.members.push_back(id);
    buffers[id].groupId = static_cast<int32_t>(group.id);
    if (int status = CreateGroupBuffer(group, ContextOf(context), ops)) {
      buffers[id].groupId = -1;
      return AbandonGroups(groups, buffers, ops, status);
    }
    for (size_t t = s + 1; t < sizes.size(); ++t) {
      uint32_t other = sizes[t].first;
      if (IsExcluded(excluded, other) || buffers[other].groupId != -1 ||
          InterferesWithGroup(buffers, other, group.members))
        continue;
      buffers[other].groupId = static_cast<int32_t>(group.id);
      group.members.push_back(other);
    }
    groups.push_back(std::move(group));
  }
  return 0;
}

int AllocateBuffers(BufferGroupList &groups, PlannedBufferList &buffers,
                    const ksxtenraContext *context, const ExcludedBufferSet &excluded,
                    const ClBufferOps &ops) {
  for (uint32_t id = 0; id < buffers.size(); ++id) {
    if (IsExcluded(excluded, id))
      continue;
    BufferGroup group;
    group.id = static_cast<uint32_t>(groups.size());
    group.byteSize = buffers[id].byteSize;
    group.members.push_back(id);
    if (int status = CreateGroupBuffer(group, ContextOf(context), ops))
      return AbandonGroups(groups, buffers, ops, status);
    buffers[id].groupId = static_cast<int32_t>(group.id);
    groups.push_back(std::move(group));
  }
  return 0;
}
