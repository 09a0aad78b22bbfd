//===- EmptyResults.cpp - The record of a requested output without elements ===//
//
// A result without elements has nothing to compute and nothing to write: its
// record has no kernel, no arguments and no buffer, so enqueue launches nothing
// for it and leaves the caller's buffer as it was.
//
//===----------------------------------------------------------------------===//

#include <cstdlib>
#include <cstring>

#include "driver/CompileNode.h"

KernelNode *CompileEmptyResult(CompileSession &session, int *status) {
  static const char kDescription[] = " Empty";
  auto *record = static_cast<KernelNode *>(std::calloc(1, sizeof(KernelNode)));
  if (record) {
    record->argKinds = static_cast<KernelArgKind *>(std::calloc(1, sizeof(KernelArgKind)));
    record->argValues = static_cast<uint64_t *>(std::calloc(1, sizeof(uint64_t)));
    record->description = static_cast<char *>(std::malloc(sizeof kDescription));
  }
  if (!record || !record->argKinds || !record->argValues || !record->description) {
    FreeKernelRecord(record);
    *status = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
  }
  std::memcpy(record->description, kDescription, sizeof kDescription);
  record->kernelIndex = session.kernelCounter++;

  KernelPlanEntry entry;
  entry.kernel = record;
  entry.ancestors.assign(record->kernelIndex, false);
  session.entries.push_back(entry);
  return record;
}
