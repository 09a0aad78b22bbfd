//===- KernelRecords.cpp - Release of kernel records and graphs -----------===//
//
// A KernelGraph owns its records through the output records: every other
// record is reachable from them as a producer (argument kinds 3 and 4), and
// every constant buffer as an argument of kind 2. Records and constant buffers
// may be shared, so each walk carries one released set.
//
//===----------------------------------------------------------------------===//

#include <cstdlib>
#include <vector>

#include "driver/CompileNode.h"
#include "model/UopNode.h"

void FreeKernelRecord(KernelNode *record) {
  if (!record)
    return;
  if (record->kernel)
    clReleaseKernel(record->kernel);
  if (record->output)
    clReleaseMemObject(record->output);
  std::free(record->argKinds);
  std::free(record->argValues);
  std::free(record->description);
  std::free(record);
}

/// From an explicit stack: each record's list is read before the record is freed,
/// and the released set keeps a shared record or buffer from going twice.
void ReleaseKernelNode(KernelNode *root, ReleasedSet &released) {
  std::vector<KernelNode *> stack{root};
  while (!stack.empty()) {
    KernelNode *record = stack.back();
    stack.pop_back();
    if (!record || !released.insert(record).second)
      continue;
    for (uint32_t a = 0; a < record->argCount && record->argKinds; ++a) {
      KernelArgKind kind = record->argKinds[a];
      if (kind == KERNEL_ARG_NONE)
        break;
      if (kind == KERNEL_ARG_PRODUCER || kind == KERNEL_ARG_DEPENDENCY) {
        stack.push_back(reinterpret_cast<KernelNode *>(record->argValues[a]));
      } else if (kind == KERNEL_ARG_CONSTANT) {
        auto buffer = reinterpret_cast<cl_mem>(record->argValues[a]);
        // A constant buffer read by several kernels is released once.
        if (buffer && released.insert(buffer).second)
          clReleaseMemObject(buffer);
      }
    }
    FreeKernelRecord(record);
  }
}

void DiscardSession(CompileSession &session) {
  for (KernelPlanEntry &entry : session.entries) {
    FreeKernelRecord(entry.kernel);
    entry.kernel = nullptr;
  }
  for (auto &mapped : session.nodeToRecord)
    if (mapped.first->kind == UOP_FIXED && mapped.second)
      clReleaseMemObject(static_cast<cl_mem>(mapped.second));
  session.nodeToRecord.clear();
}

extern "C" void graphDestroy(KernelGraph *graph) {
  if (!graph)
    return;
  ReleasedSet released;
  for (uint32_t i = 0; i < graph->outputCount && graph->outputs; ++i)
    ReleaseKernelNode(graph->outputs[i], released);
  std::free(graph->outputs);
  std::free(graph->outputBytes);
  std::free(graph->inputs);
  std::free(graph->inputBytes);
  // Commands of the last run may still be in flight: OpenCL keeps what they use alive.
  for (uint32_t e = 0; e < graph->runs.eventCount; ++e)
    clReleaseEvent(graph->runs.events[e]);
  std::free(graph->runs.events);
  std::free(graph->runs.eventRuns);
  if (graph->runs.queue)
    clReleaseCommandQueue(graph->runs.queue);
  pthread_mutex_destroy(&graph->runs.lock);
  std::free(graph);
}
