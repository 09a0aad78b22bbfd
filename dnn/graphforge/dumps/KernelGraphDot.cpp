//===- KernelGraphDot.cpp - "kernel_graph.dot" ----------------------------===//

#include "dumps/GraphDump.h"

namespace {

const KernelPlanEntry *EntryOf(const KernelNode *record, const PlanEntryList &entries) {
  if (record->kernelIndex >= entries.size())
    return nullptr;
  const KernelPlanEntry &entry = entries[record->kernelIndex];
  return entry.kernel == record ? &entry : nullptr;
}

void WriteRecordLabel(FILE *file, const KernelNode *record, const PlanEntryList &entries,
                      const PlannedBufferList &buffers) {
  int bufferId = -1, groupId = -1;
  if (const KernelPlanEntry *entry = EntryOf(record, entries)) {
    bufferId = entry->bufferId;
    if (bufferId >= 0 && static_cast<size_t>(bufferId) < buffers.size())
      groupId = buffers[bufferId].groupId;
  }
  // A record compiled without fused nodes carries no description.
  const char *description = record->description ? record->description : "";
  fprintf(file, "\"%p\" [label=\"%u %s\n%d %d\n", static_cast<const void *>(record),
          record->kernelIndex, description, bufferId, groupId);
  fprintf(file, "\"];\n");
}

bool IsMarked(const std::vector<char> &marks, uint32_t index) {
  return index < marks.size() && marks[index];
}

} // namespace

void DumpKernelNode(FILE *file, const KernelNode *record, std::vector<char> &marks,
                    const PlanEntryList &entries, const PlannedBufferList &buffers) {
  for (uint32_t i = 0; i < record->argCount; ++i) {
    KernelArgKind kind = record->argKinds[i];
    if (kind == KERNEL_ARG_NONE)
      break;
    const void *value = reinterpret_cast<const void *>(record->argValues[i]);
    switch (kind) {
    case KERNEL_ARG_INPUT:
    case KERNEL_ARG_CONSTANT:
      fprintf(file, "\"%p\" [label=\"%s\"];\n", value,
              kind == KERNEL_ARG_INPUT ? "input" : "fixed");
      fprintf(file, "\"%p\" -> \"%p\";\n", value, static_cast<const void *>(record));
      break;
    case KERNEL_ARG_PRODUCER:
    case KERNEL_ARG_DEPENDENCY: {
      const auto *producer = static_cast<const KernelNode *>(value);
      if (!IsMarked(marks, producer->kernelIndex)) {
        WriteRecordLabel(file, producer, entries, buffers);
        DumpKernelNode(file, producer, marks, entries, buffers);
      }
      fprintf(file, "\"%p\" -> \"%p\";\n", value, static_cast<const void *>(record));
      break;
    }
    default:
      break;
    }
  }
  if (record->kernelIndex < marks.size())
    marks[record->kernelIndex] = 1;
}

void WriteKernelGraphDot(const KernelGraph *graph, const PlanEntryList &entries,
                         const PlannedBufferList &buffers, const char *path) {
  std::vector<char> marks(graph->kernelCount, 0);
  FILE *file = fopen(path, "w");
  if (!file)
    return;
  fprintf(file, "digraph kernel_graph{\n");
  for (uint32_t i = 0; i < graph->outputCount; ++i) {
    const KernelNode *record = graph->outputs[i];
    WriteRecordLabel(file, record, entries, buffers);
    DumpKernelNode(file, record, marks, entries, buffers);
  }
  fprintf(file, "}");
  fclose(file);
}
