//===- BufferPlan.h - Intermediate buffer planning records and passes -----===//
//
// Every kernel record that is not a requested output writes into an intermediate
// OpenCL buffer. While the kernels are compiled, CompileNode appends one
// KernelPlanEntry per kernel record and, normally, one PlannedBuffer of its root
// node's byte size. Once every requested output is compiled, the driver decides
// which planned buffers may never be live together, groups them onto shared
// OpenCL buffers (or one buffer each when buffer reuse is off), binds the buffers
// to the kernel records and optionally prints the map.
//
// Driver order:
//   excluded = { bufferId of every requested output's record }
//   reuseBuffers ? (ComputeBufferInterference, AllocateSharedBuffers)
//                : AllocateBuffers
//   a failed allocation returns its OpenCL status (no buffer is left behind);
//   BindBuffersToKernels; printBuffers ? PrintBufferMap
//
// All records here live only inside one genKSXTENRAGraph call; only the OpenCL
// buffers outlive it, held by the kernel records they are bound to.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_BUFFERPLAN_H
#define GRAPHFORGE_BUFFERPLAN_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "graphforge.h"

struct UopNode;

/// One per kernel record; its index in the entry list is the record's kernelIndex.
struct KernelPlanEntry {
  int32_t bufferId = -1;                ///< the record's planned buffer, -1 for none
  KernelNode *kernel = nullptr;         ///< the record
  std::vector<bool> ancestors;          ///< bit per kernel index that must complete first
  bool allElementWise = false;          ///< every node of the kernel reads element by element
  int32_t dataType = 0;                 ///< data type of the kernel's root node
  std::vector<KernelNode *> consumers;  ///< records reading this result (kinds 3 and 4)
  uint64_t byteOffset = 0;              ///< part of an in-place join: place in the join's buffer
  uint64_t byteSize = 0;                ///< part of an in-place join: bytes it writes
  KernelNode *joinTarget = nullptr;     ///< part of an in-place join: the join's record
};

/// One per planned buffer; its index in the list is its id.
struct PlannedBuffer {
  std::vector<bool> interference;  ///< bit per planned buffer that may be live at once
  uint64_t byteSize = 0;           ///< the root node's byte size
  uint32_t id = 0;                 ///< its own index
  int32_t groupId = -1;            ///< -1 until grouped
};

/// One per OpenCL buffer.
struct BufferGroup {
  uint32_t id = 0;                ///< its index
  uint64_t byteSize = 0;          ///< size of its first (largest) member
  cl_mem buffer = nullptr;
  std::vector<uint32_t> members;  ///< planned buffer ids in the order they joined
};

using PlanEntryList = std::vector<KernelPlanEntry>;
using PlannedBufferList = std::vector<PlannedBuffer>;
using BufferGroupList = std::vector<BufferGroup>;
/// Planned buffer ids that get no OpenCL buffer (requested outputs).
using ExcludedBufferSet = std::set<int32_t>;
/// Node-to-record map of one graph creation: a compiled node maps to its result
/// KernelNode, a fixed node to its constant buffer (cl_mem).
using NodeRecordMap = std::map<const UopNode *, void *>;

/// The OpenCL buffer calls of the planner, behind a seam so that planning can be
/// exercised without a device. DefaultClBufferOps() calls the OpenCL API.
struct ClBufferOps {
  cl_mem (*create)(cl_context context, size_t byteSize, cl_int *status);
  cl_int (*retain)(cl_mem buffer);
  cl_int (*release)(cl_mem buffer);
};
const ClBufferOps &DefaultClBufferOps();

/// Sets the ancestors of entry `a`: every producer named by an argument of kind 3
/// or 4, and every ancestor of those producers.
void MarkKernelAncestors(PlanEntryList &entries, uint32_t a);

/// True when every consumer of the ancestor entry is the descendant itself or one
/// of the descendant's ancestors.
bool ReadersFinishBefore(uint32_t ancestor, uint32_t descendant, const PlanEntryList &entries);

/// Fills every planned buffer's interference row.
void ComputeBufferInterference(PlannedBufferList &buffers, const PlanEntryList &entries);

/// (id, byte size) of every planned buffer, in id order.
std::vector<std::pair<uint32_t, uint64_t>> CollectBufferSizes(const PlannedBufferList &buffers);

/// True when planned buffer `id` interferes with any of `members`.
bool InterferesWithGroup(const PlannedBufferList &buffers, uint32_t id,
                         const std::vector<uint32_t> &members);

/// Groups planned buffers that never live together onto shared OpenCL buffers.
/// Returns 0, or the status of a failed buffer creation after releasing every
/// buffer created so far (the groups are then cleared).
int AllocateSharedBuffers(BufferGroupList &groups, PlannedBufferList &buffers,
                          const ksxtenraContext *context, const ExcludedBufferSet &excluded,
                          const ClBufferOps &ops = DefaultClBufferOps());

/// One OpenCL buffer per planned buffer that is not excluded. Failure as above.
int AllocateBuffers(BufferGroupList &groups, PlannedBufferList &buffers,
                    const ksxtenraContext *context, const ExcludedBufferSet &excluded,
                    const ClBufferOps &ops = DefaultClBufferOps());

/// Gives each planned record its group's buffer (one reference each), then drops
/// the groups' own references.
void BindBuffersToKernels(PlanEntryList &entries, const PlannedBufferList &buffers,
                          BufferGroupList &groups, const ExcludedBufferSet &excluded,
                          const ClBufferOps &ops = DefaultClBufferOps());

/// Writes the buffer map (standard output by default).
void PrintBufferMap(const BufferGroupList &groups, const PlannedBufferList &buffers,
                    FILE *out = stdout);

#endif // GRAPHFORGE_BUFFERPLAN_H
