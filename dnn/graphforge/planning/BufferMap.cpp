//===- BufferMap.cpp - Printed map of OpenCL buffers and planned buffers --===//

#include "planning/BufferPlan.h"

// Prints each OpenCL buffer with the planned buffers mapped onto it, then the planned and the
// OpenCL byte totals.
void PrintBufferMap(const BufferGroupList &groups, const PlannedBufferList &buffers, FILE *out) {
  size_t clTotal = 0;
  for (const BufferGroup &group : groups) {
    fprintf(out, "CL Buffer ID: %u\nCL Buffer Size: %zu bytes\n", group.id,
            static_cast<size_t>(group.byteSize));
    fprintf(out, "Mapped TENRA Buffers: ");
    for (uint32_t member : group.members) {
      // An id beyond the list prints as 0 bytes.
      uint64_t size = member < buffers.size() ? buffers[member].byteSize : 0;
      fprintf(out, "%u (%zu bytes);", member, static_cast<size_t>(size));
    }
    fprintf(out, "\n");
    clTotal += group.byteSize;
  }
  size_t plannedTotal = 0;
  // Ungrouped buffers count too: a group of 100 and 60 plus an excluded 40 gives 200 planned
  // against 100.
  for (const PlannedBuffer &buffer : buffers)
    plannedTotal += buffer.byteSize;
  fprintf(out, "TENRA Buffer Size: %zu\n", plannedTotal);
  fprintf(out, "CL Buffer Size: %zu\n", clTotal);
}
