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
  enum Kind {
    GlobalFloats,
    GlobalInts,
    GlobalHalves, ///< half-precision bits
    LocalFloats,
    LocalPairs,   ///< a work-group array of pairs of 32-bit integers
    PrivatePairs, ///< a private array of pairs of 32-bit integers, zero-filled
    Int,
    HalfConstant, ///< a half-precision constant in the call, not a kernel argument
  };

  static HarnessArg Floats(std::vector<float> data) { return {GlobalFloats, std::move(data), {}, {}, 0, 0}; }
  static HarnessArg Ints(std::vector<int32_t> data) { return {GlobalInts, {}, std::move(data), {}, 0, 0}; }
  static HarnessArg Halves(std::vector<uint16_t> data) { return {GlobalHalves, {}, {}, std::move(data), 0, 0}; }
  /// A work-group array of `count` floats, one per work-group.
  static HarnessArg Local(uint32_t count) { return {LocalFloats, {}, {}, {}, count, 0}; }
  static HarnessArg LocalPairArray(uint32_t count) { return {LocalPairs, {}, {}, {}, count, 0}; }
  static HarnessArg PrivatePairArray(uint32_t count) { return {PrivatePairs, {}, {}, {}, count, 0}; }
  static HarnessArg Scalar(int32_t value) { return {Int, {}, {}, {}, 0, value}; }
  static HarnessArg Half(uint16_t bits) { return {HalfConstant, {}, {}, {}, 0, bits}; }

  bool IsBuffer() const { return kind == GlobalFloats || kind == GlobalInts || kind == GlobalHalves; }
  /// The host side of a global buffer.
  void *Data() {
    return kind == GlobalFloats ? static_cast<void *>(floats.data())
           : kind == GlobalInts ? static_cast<void *>(ints.data())
                                : static_cast<void *>(halves.data());
  }
  size_t Bytes() const {
    return kind == GlobalFloats ? floats.size() * sizeof(float)
           : kind == GlobalInts ? ints.size() * sizeof(int32_t)
                                : halves.size() * sizeof(uint16_t);
  }

  Kind kind;
  std::vector<float> floats;   ///< a global float buffer, read back after the run
  std::vector<int32_t> ints;   ///< a global int buffer, read back after the run
  std::vector<uint16_t> halves; ///< a global half buffer, read back after the run
  uint32_t localCount;
  int32_t value;
};

/// One call of the kernel: the builtin and the harness arguments it takes, in
/// order; `asHalves` passes a private pair array as a pointer to its halves,
/// and a global buffer is advanced by `batchStride` elements per global id 2.
struct HarnessCall {
  struct Arg {
    unsigned index;
    bool asHalves = false;
    unsigned batchStride = 0;
  };
  const char *builtin;
  std::vector<Arg> args;
};

/// Work sizes of a launch in up to three dimensions.
struct HarnessLaunch {
  size_t global[3];
  size_t local[3];
  cl_uint dimensions;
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
  /// The same over several dimensions.
  bool Run(const char *builtin, const BuiltinGeneratorTable &table, std::vector<HarnessArg> &args,
           const HarnessLaunch &launch);
  /// A kernel that makes the calls in order.
  bool RunCalls(const std::vector<HarnessCall> &calls, const BuiltinGeneratorTable &table,
                std::vector<HarnessArg> &args, const HarnessLaunch &launch);

  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_uint addressBits = 64;
  std::string generatedIR; ///< the module after materialisation, for failure messages
};

#endif
