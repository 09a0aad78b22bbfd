// Makes the layer's heap allocations fail on demand. The harness is linked with
// --wrap=malloc and --wrap=calloc, so the layer's objects linked into it go through
// allocation_failure.cpp, which also answers every zero-size request with NULL.
#ifndef SYSTRACE_TEST_ALLOCATION_FAILURE_H
#define SYSTRACE_TEST_ALLOCATION_FAILURE_H

namespace systrace_test {

// The allocation after `succeeding` more successful ones fails, and so does every one
// after it until the guard goes.
class AllocationFailure {
 public:
  explicit AllocationFailure(int succeeding);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace systrace_test

#endif
