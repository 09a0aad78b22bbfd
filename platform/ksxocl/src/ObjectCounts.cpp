/*
 * Keeps process-wide atomic tallies of created and released objects per kind, which the wrapped
 * OpenCL calls add to and the exported C functions copy out or set to zero.
 */
#include "ObjectCounts.h"

#include "ksxocl_testing.h"

#include <atomic>

namespace ksxocl {
namespace {

// An ObjectKind value indexes both arrays, so it has to stay below this number.
constexpr int kKinds = 6;
std::atomic<unsigned long> created[kKinds];
std::atomic<unsigned long> released[kKinds];

// The two loads are separate, so a count made between them on another thread may show in one
// number only.
ksxocl_count_pair pair(ObjectKind kind) {
  int i = static_cast<int>(kind);
  return {created[i].load(), released[i].load()};
}

}  // namespace

void countCreated(ObjectKind kind, unsigned long n) {
  created[static_cast<int>(kind)] += n;
}

void countReleased(ObjectKind kind) { ++released[static_cast<int>(kind)]; }

}  // namespace ksxocl

using ksxocl::ObjectKind;

extern "C" __attribute__((visibility("default"))) void
ksxocl_get_object_counts(ksxocl_object_counts *counts) {
  if (!counts)
    return;
  counts->mem_objects = ksxocl::pair(ObjectKind::MemObject);
  counts->kernels = ksxocl::pair(ObjectKind::Kernel);
  counts->programs = ksxocl::pair(ObjectKind::Program);
  counts->events = ksxocl::pair(ObjectKind::Event);
  counts->command_queues = ksxocl::pair(ObjectKind::CommandQueue);
  counts->contexts = ksxocl::pair(ObjectKind::Context);
}

extern "C" __attribute__((visibility("default"))) void ksxocl_reset_object_counts(void) {
  for (int i = 0; i < ksxocl::kKinds; ++i) {
    ksxocl::created[i] = 0;
    ksxocl::released[i] = 0;
  }
}
