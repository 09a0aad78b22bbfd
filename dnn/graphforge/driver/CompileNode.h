//===- CompileNode.h - Per-node kernel compilation and kernel records -----===//
//
// CompileNode turns one materialised UopNode into the KernelNode records that
// libKSXTENRA enqueues: it builds the node's kernel modules with a
// KernelBuilder, names every kernel argument (graph input, constant buffer,
// producer or ordering dependency), compiles the producers first, builds each
// module as an OpenCL program from SPIR bitcode and enters each kernel into the
// buffer plan.
//
// Ownership while a graph is being compiled: every KernelNode created has a plan
// entry (entries[kernelIndex].kernel), and every constant buffer created is the
// value of its fixed node in the node-to-record map. A failing CompileNode frees
// only the records it allocated itself and takes them out of the plan; what
// earlier calls created stays listed there for the driver to discard.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_COMPILENODE_H
#define GRAPHFORGE_COMPILENODE_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <map>
#include <string>

#include "planning/BufferPlan.h"
#include "graphforge.h"

struct UopNode;

/// Everything CompileNode shares with the driver for one graph creation.
struct CompileSession {
  const ksxtenraContext *context = nullptr;
  uint32_t outputCount = 0;
  NodeRecordMap nodeToRecord;
  uint32_t kernelCounter = 0;
  PlanEntryList entries;
  PlannedBufferList buffers;
  uint32_t bufferCounter = 0;
  /// Graph inputs the kernels read, with the bytes read through each binding.
  std::map<const ksxtenraTensor *, uint64_t> inputBytes;
};

/// Compiles `node` (and, first, every producer it reads) into kernel records.
/// Returns the node's result record, or nullptr with a negative code in *status.
KernelNode *CompileNode(CompileSession &session, UopNode *node, int *status, bool planBuffer,
                        uint64_t outputOffset);

/// The record of a requested output without elements: no kernel, no arguments,
/// no buffer (EmptyResults.cpp). nullptr with -6 in *status when out of memory.
KernelNode *CompileEmptyResult(CompileSession &session, int *status);

/// The program build options of a kernel with these work sizes.
std::string KernelBuildOptions(const size_t global[3], const size_t local[3]);

/// Creates a program from SPIR bitcode, builds it for the device and takes its one
/// kernel into *kernel (the program is released; the kernel keeps it alive).
/// Returns 0 or the failing OpenCL call's code.
int BuildKernelFromBitcode(cl_context context, cl_device_id device, const uint8_t *bytes,
                           size_t size, const char *options, cl_kernel *kernel);

/// Writes the bitcode to "vorsa_spir_dump_<n>.bc" with the next process-wide dump
/// number; a file that cannot be written is skipped.
void DumpSpirModule(const uint8_t *bytes, size_t size);

/// The description text of a compiled kernel (see KernelNode::description).
std::string DescribeKernel(const std::string &head, UopNode *const *fusedNodes, size_t fusedCount,
                           const size_t global[3], const size_t local[3], cl_kernel kernel,
                           cl_device_id device);

/// Addresses of the records and constant buffers already released by one walk.
using ReleasedSet = std::set<const void *>;

/// Releases a record after its producers; each record and constant buffer once.
void ReleaseKernelNode(KernelNode *record, ReleasedSet &released);

/// Frees one record without touching its producers or constant buffers: its
/// kernel, its output buffer reference, its arrays, description and itself.
void FreeKernelRecord(KernelNode *record);

/// Drops everything a failed graph creation made: every record in the plan and
/// every constant buffer in the node-to-record map, each once.
void DiscardSession(CompileSession &session);

#endif // GRAPHFORGE_COMPILENODE_H
