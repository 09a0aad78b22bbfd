// OpenCL C source programs. Each build decides who compiles the source: the stand-in,
// for a source that uses half precision (spir/SourceFrontEnd.h), or else the runtime,
// as it stands. The caller's handle stays the runtime's program made from the source
// (its context, source, devices and references are the runtime's); a build of the
// stand-in's makes a second runtime program from the SPIR module, and while that build
// is the last one, the calls that concern the built program (kernels, binaries, build
// status and log) are answered from that one.
#pragma once

#include "HandleRegistry.h"

#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <string>

namespace ksxocl {

class SourceProgram {
public:
  SourceProgram(std::string source) : source_(std::move(source)) {}
  ~SourceProgram();
  SourceProgram(const SourceProgram &) = delete;
  SourceProgram &operator=(const SourceProgram &) = delete;

  // True when a build with these options is the stand-in's.
  bool compiledHere(const char *options) const;

  // Compiles and builds for the devices (null: the program's devices).
  cl_int build(cl_program program, cl_uint num_devices, const cl_device_id *device_list,
               const char *options);

  // The runtime builds the caller's program next: everything is its again.
  void leaveToRuntime();

  struct State {
    bool compiledHere = false;   // the last build was the stand-in's
    cl_program built = nullptr;  // the runtime's program from the SPIR module, if any
    std::string options;         // the caller's options of the last build
    std::string log;             // the stand-in's part of the build log
  };
  State state() const;

private:
  const std::string source_;
  mutable std::mutex mutex_;
  State state_;
};

HandleRegistry<cl_program, SourceProgram> &sourcePrograms();

// Kernels made from such programs, with the caller's program they belong to (held by
// one runtime reference while the kernel lives).
struct SourceKernel {
  cl_program program = nullptr;
  SourceKernel() = default;
  ~SourceKernel();
  SourceKernel(const SourceKernel &) = delete;
  SourceKernel &operator=(const SourceKernel &) = delete;
};
HandleRegistry<cl_kernel, SourceKernel> &sourceKernels();

}  // namespace ksxocl
