// Kernel records of hand-built kernel graphs, owning the argument arrays the
// records point to.
#ifndef GRAPHFORGE_TESTS_KERNEL_RECORDS_H
#define GRAPHFORGE_TESTS_KERNEL_RECORDS_H

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "graphforge.h"

using KernelArgs = std::vector<std::pair<KernelArgKind, uint64_t>>;

struct KernelRecords {
  // A new record numbered `kernelIndex` whose argument list is `args`, in order.
  KernelNode *NewRecord(const KernelArgs &args, uint32_t kernelIndex) {
    records.emplace_back(new KernelNode());
    KernelNode *record = records.back().get();
    kinds.emplace_back();
    values.emplace_back();
    for (const auto &arg : args) {
      kinds.back().push_back(arg.first);
      values.back().push_back(arg.second);
    }
    record->argKinds = kinds.back().data();
    record->argValues = values.back().data();
    record->argCount = static_cast<uint32_t>(args.size());
    record->kernelIndex = kernelIndex;
    return record;
  }

  std::vector<std::unique_ptr<KernelNode>> records;
  std::vector<std::vector<KernelArgKind>> kinds;
  std::vector<std::vector<uint64_t>> values;
};

/// Every record the graph's outputs depend on (through producer and dependency
/// arguments), each once, outputs first.
inline std::vector<const KernelNode *> ReachableRecords(const KernelGraph *graph) {
  std::vector<const KernelNode *> found;
  std::set<const KernelNode *> seen;
  std::vector<const KernelNode *> work(graph->outputs, graph->outputs + graph->outputCount);
  while (!work.empty()) {
    const KernelNode *record = work.back();
    work.pop_back();
    if (!record || !seen.insert(record).second)
      continue;
    found.push_back(record);
    for (uint32_t a = 0; a < record->argCount; ++a)
      if (record->argKinds[a] == KERNEL_ARG_PRODUCER || record->argKinds[a] == KERNEL_ARG_DEPENDENCY)
        work.push_back(reinterpret_cast<const KernelNode *>(record->argValues[a]));
  }
  return found;
}

#endif
