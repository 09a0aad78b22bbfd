// Runs a generated kernel on the host: the module is written as bitcode, read
// back into a fresh context, retargeted to the host and compiled with MCJIT;
// the work-item functions and the OpenCL C math builtins that fused kernels
// declare are bound to host functions. Work items run one after the other.
#ifndef GRAPHFORGE_TESTS_CODEGEN_HOST_RUNNER_H
#define GRAPHFORGE_TESTS_CODEGEN_HOST_RUNNER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class KernelBuilder;

class HostKernelRunner {
public:
  HostKernelRunner(const KernelBuilder &kb, unsigned kernel);
  ~HostKernelRunner();

  /// Empty when the kernel is ready to run.
  const std::string &Error() const { return error; }

  /// Runs every work item of the builder's global size for this kernel, one
  /// buffer per kernel parameter in order.
  bool Run(const std::vector<void *> &buffers);

private:
  struct Impl;
  std::unique_ptr<Impl> impl;
  std::string error;
  uint64_t global[3] = {0, 0, 0};
};

/// A buffer with guard elements on both sides, to catch stores out of range.
template <typename T> class GuardedBuffer {
public:
  explicit GuardedBuffer(size_t count, T fill = T())
      : storage(count + 2 * kGuard, Pattern()), count(count) {
    std::fill_n(storage.begin() + kGuard, count, fill);
  }
  T *data() { return storage.data() + kGuard; }
  T &operator[](size_t i) { return storage[kGuard + i]; }
  size_t size() const { return count; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (!Same(storage[i]) || !Same(storage[kGuard + count + i]))
        return false;
    return true;
  }

private:
  static constexpr size_t kGuard = 16;
  static T Pattern() {
    T value;
    std::memset(&value, 0x5a, sizeof(T));
    return value;
  }
  static bool Same(const T &value) {
    T pattern = Pattern();
    return std::memcmp(&value, &pattern, sizeof(T)) == 0;
  }
  std::vector<T> storage;
  size_t count;
};

#endif // GRAPHFORGE_TESTS_CODEGEN_HOST_RUNNER_H
