//===- KernelGraphDot.cpp - "kernel_graph.dot" ----------------------------===//

#include "dumps/GraphDump.h"

namespace {

// The kernel index doubles as the position in the plan. The pointer comparison rejects an entry
// that belongs to another record, and the label then falls back to -1 for both ids.
const KernelPlanEntry *EntryOf(const KernelNode *record, const PlanEntryList &entries) {
  if (record->kernelIndex >= entries.size())
    return nullptr;
  const KernelPlanEntry &entry = entries[record->kernelIndex];
  return entry.kernel == record ? &entry : nullptr;
}

// Writes the kernel index and description, then the planned buffer id and its group id. A buffer
// id outside the buffer list is still printed, but its group stays -1.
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

// An index beyond the marks counts as not yet written.
bool IsMarked(const std::vector<char> &marks, uint32_t index) {
  return index < marks.size() && marks[index];
}

} // namespace

/// Depth first from an explicit stack, in the order of a recursive writer: for
/// each argument its label (and, for an unwritten producer, everything below it),
/// then its edge; a record is marked once all its arguments are written.
void DumpKernelNode(FILE *file, const KernelNode *root, std::vector<char> &marks,
                    const PlanEntryList &entries, const PlannedBufferList &buffers) {
  // The root's own label is left to the caller; only producers get theirs in this walk.
  if (!file || !root)
    return;
  struct Frame {
    // `next` is the argument being handled. It stays on a producer's slot while that producer is
    // on the stack and moves on when the producer is popped.
    const KernelNode *record;
    uint32_t next;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame &top = stack.back();
    const KernelNode *record = top.record;
    // The argument list ends at argCount or at the first empty kind, whichever comes first.
    if (top.next >= record->argCount || record->argKinds[top.next] == KERNEL_ARG_NONE) {
      if (record->kernelIndex < marks.size())
        marks[record->kernelIndex] = 1;
      stack.pop_back();
      if (!stack.empty()) {
        // The edge of a finished producer is written here, and the slot must advance with it:
        // otherwise the loop would meet the same producer again, now marked, and write a second
        // edge.
        Frame &below = stack.back();
        fprintf(file, "\"%p\" -> \"%p\";\n", static_cast<const void *>(record),
                static_cast<const void *>(below.record));
        below.next++;
      }
      continue;
    }
    const KernelArgKind kind = record->argKinds[top.next];
    // The argument value serves as the dot node's identity, so a buffer read by several kernels
    // appears as one node with several edges.
    const void *value = reinterpret_cast<const void *>(record->argValues[top.next]);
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
      // A producer shared by several readers is expanded at the first one; later readers add just
      // their edge.
      if (!IsMarked(marks, producer->kernelIndex)) {
        WriteRecordLabel(file, producer, entries, buffers);
        // The push may move the frames, so `top` must not be used after it. The loop restarts at
        // once and fetches it again.
        stack.push_back({producer, 0});
        continue; // its edge follows once it is written
      }
      fprintf(file, "\"%p\" -> \"%p\";\n", value, static_cast<const void *>(record));
      break;
    }
    default:
      break;
    }
    top.next++;
  }
}

void WriteKernelGraphDot(const KernelGraph *graph, const PlanEntryList &entries,
                         const PlannedBufferList &buffers, const char *path) {
  // One set of marks serves all outputs, so a producer common to two of them is expanded once.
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
