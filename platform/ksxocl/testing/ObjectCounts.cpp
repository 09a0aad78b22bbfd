/*
 * Keeps process-wide totals of creations and releases, one slot per ObjectKind in each of two
 * arrays indexed by the enum's value. The counting functions add to the slots, and the exported C
 * functions copy them out or clear them. Each slot is atomic alone, so a read or reset during
 * other threads' calls is no snapshot across slots; quiesce them first for exact totals.
 */
#include "ObjectCounts.h"

#include "ksxocl_testing.h"

#include <atomic>

namespace ksxocl_testing {
namespace {

// Must match the number of ObjectKind enumerators, whose values run from 0 for MemObject to 5 for
// Context.
constexpr int kKinds = 6;
std::atomic<unsigned long> created[kKinds];
std::atomic<unsigned long> released[kKinds];

ksxocl_count_pair pair(ObjectKind kind) {
  int i = static_cast<int>(kind);
  return {created[i].load(), released[i].load()};
}

}  // namespace

void countCreated(ObjectKind kind, unsigned long n) {
  created[static_cast<int>(kind)] += n;
}

void countReleased(ObjectKind kind) { ++released[static_cast<int>(kind)]; }

}  // namespace ksxocl_testing

using ksxocl_testing::ObjectKind;

extern "C" __attribute__((visibility("default"))) void
ksxocl_get_object_counts(ksxocl_object_counts *counts) {
  if (!counts)
    return;
  counts->mem_objects = ksxocl_testing::pair(ObjectKind::MemObject);
  counts->kernels = ksxocl_testing::pair(ObjectKind::Kernel);
  counts->programs = ksxocl_testing::pair(ObjectKind::Program);
  counts->events = ksxocl_testing::pair(ObjectKind::Event);
  counts->command_queues = ksxocl_testing::pair(ObjectKind::CommandQueue);
  counts->contexts = ksxocl_testing::pair(ObjectKind::Context);
}

extern "C" __attribute__((visibility("default"))) void ksxocl_reset_object_counts(void) {
  for (int i = 0; i < ksxocl_testing::kKinds; ++i) {
    ksxocl_testing::created[i] = 0;
    ksxocl_testing::released[i] = 0;
  }
}
