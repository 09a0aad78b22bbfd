//===- GraphDump.h - Dot dumps of the node graph and the kernel graph -----===//
//
// With the context's dumpTensorGraph flag the driver writes "uop_graph.dot" (the
// micro-op graph after folding, fusion and materialisation) and
// "kernel_graph.dot" (the kernel records with their planned buffers, after
// buffer planning) into the current directory. A file that cannot be opened is
// skipped silently. DescribeTensor also writes the node lines of kernel
// descriptions.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_GRAPHDUMP_H
#define GRAPHFORGE_GRAPHDUMP_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <vector>

#include "planning/BufferPlan.h"

struct TensorLayout;
struct UopNode;

/// Appends "size: " with the extents joined by "x", "\ntype: " and the type name
/// (nothing for a type above 9).
void DescribeTensor(std::ostream &os, const TensorLayout &layout);

/// Writes the node, then its operands and the edges from them, once per node.
void DumpUopNode(FILE *file, const UopNode *node, std::set<const UopNode *> &visited);

/// Writes "uop_graph.dot" (or `path`) from all roots with one visited set.
void WriteUopGraphDot(UopNode *const *roots, uint32_t count, const char *path = "uop_graph.dot");

/// Writes the producers of a record (each once, by kernel index) and the edges
/// into it; `marks` has one entry per kernel index.
void DumpKernelNode(FILE *file, const KernelNode *record, std::vector<char> &marks,
                    const PlanEntryList &entries, const PlannedBufferList &buffers);

/// Writes "kernel_graph.dot" (or `path`) from the graph's output records.
void WriteKernelGraphDot(const KernelGraph *graph, const PlanEntryList &entries,
                         const PlannedBufferList &buffers,
                         const char *path = "kernel_graph.dot");

#endif // GRAPHFORGE_GRAPHDUMP_H
