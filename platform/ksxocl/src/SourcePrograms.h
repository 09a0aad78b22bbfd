// OpenCL C source programs that enable cl_khr_fp16, which the stand-in compiles itself
// (spir/SourceFrontEnd.h). The caller's handle stays the runtime's program made from
// the source (its context, source, devices and references are the runtime's); a build
// makes a second runtime program from the SPIR module, and the calls that concern the
// built program (kernels, binaries, build status and log) are answered from that one.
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

  // Compiles and builds for the devices (null: the program's devices).
  cl_int build(cl_program program, cl_uint num_devices, const cl_device_id *device_list,
               const char *options);

  struct State {
    cl_program built = nullptr;  // the runtime's program from the SPIR module, if any
    bool attempted = false;      // a build was asked for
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
