#include "allocation_failure.h"

#include <cstddef>

extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t count, size_t size);

namespace {
int allocationsLeft = -1;  // -1: no failure armed

bool NextAllocationFails() {
  if (allocationsLeft < 0) return false;
  if (allocationsLeft == 0) return true;
  --allocationsLeft;
  return false;
}
}  // namespace

// A zero-size request gets NULL, as the C library is free to answer: the layer must
// not take that for a failure, nor ask for zero bytes where it needs nothing.
extern "C" void* __wrap_malloc(size_t size) {
  if (size == 0 || NextAllocationFails()) return nullptr;
  return __real_malloc(size);
}
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (count == 0 || size == 0 || NextAllocationFails()) return nullptr;
  return __real_calloc(count, size);
}

namespace systrace_test {
AllocationFailure::AllocationFailure(int succeeding) { allocationsLeft = succeeding; }
AllocationFailure::~AllocationFailure() { allocationsLeft = -1; }
}  // namespace systrace_test
