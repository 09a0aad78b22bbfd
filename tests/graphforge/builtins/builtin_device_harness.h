// Runs one generated builtin on the device: a kernel module around a call of
// the builtin (declared under its plain name, as kernel bodies declare the
// generated builtins), materialised through a generator table, built by the
// OpenCL driver from its bitcode with the compiler's build options and launched
// over one dimension. Tests compare the buffers read back with a host reference.
#ifndef GRAPHFORGE_TESTS_BUILTIN_DEVICE_HARNESS_H
#define GRAPHFORGE_TESTS_BUILTIN_DEVICE_HARNESS_H

#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "builtins/BuiltinGenerators.h"

/// One parameter of the builtin and what the kernel passes for it.
struct HarnessArg {
  enum Kind { GlobalFloats, GlobalInts, LocalFloats, Int };

  static HarnessArg Floats(std::vector<float> data) { return {GlobalFloats, std::move(data), {}, 0, 0}; }
  static HarnessArg Ints(std::vector<int32_t> data) { return {GlobalInts, {}, std::move(data), 0, 0}; }
  /// A work-group array of `count` floats, one per work-group.
  static HarnessArg Local(uint32_t count) { return {LocalFloats, {}, {}, count, 0}; }
  static HarnessArg Scalar(int32_t value) { return {Int, {}, {}, 0, value}; }

  /// The host side of a global buffer.
  void *Data() { return kind == GlobalFloats ? static_cast<void *>(floats.data()) : ints.data(); }
  size_t Bytes() const {
    return kind == GlobalFloats ? floats.size() * sizeof(float) : ints.size() * sizeof(int32_t);
  }

  Kind kind;
  std::vector<float> floats;  ///< a global float buffer, read back after the run
  std::vector<int32_t> ints;  ///< a global int buffer, read back after the run
  uint32_t localCount;
  int32_t value;
};

class BuiltinDeviceHarness : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  /// Builds and runs a kernel calling `builtin` with `args` over `global` work
  /// items in groups of `local`; global buffers are read back into `args`.
  /// Failures are reported through gtest; false when the run did not happen.
  bool Run(const char *builtin, const BuiltinGeneratorTable &table, std::vector<HarnessArg> &args,
           size_t global, size_t local);

  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_uint addressBits = 64;
  std::string generatedIR; ///< the module after materialisation, for failure messages
};

#endif
