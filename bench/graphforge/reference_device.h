// The PoCL CPU device as a program linked to the system OpenCL loader sees it (the
// DNN stack reaches the same device through libKSXOCL, presented as a GPU).
#ifndef BENCH_GRAPHFORGE_REFERENCE_DEVICE_H
#define BENCH_GRAPHFORGE_REFERENCE_DEVICE_H

#include <string>
#include <vector>

#include "bench_opencl.h"

struct ReferenceDevice {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  std::string name;

  /// Opens the first CPU device of the PoCL platform; exits with a message when
  /// there is none.
  ReferenceDevice();
  ~ReferenceDevice();
  ReferenceDevice(const ReferenceDevice &) = delete;
  ReferenceDevice &operator=(const ReferenceDevice &) = delete;

  /// A device buffer holding count floats (copied from data when given).
  cl_mem Buffer(size_t count, const float *data = nullptr) const {
    return bench::NewBuffer(context, count, data, "reference");
  }
  std::vector<float> Read(cl_mem buffer, size_t count) const {
    return bench::ReadBuffer(queue, buffer, count, "reference");
  }
  /// Builds source with options; exits with the build log on failure.
  cl_program Build(const std::string &source, const std::string &options) const;
};

/// Exits with a message naming what failed when status is not CL_SUCCESS.
inline void CheckCl(cl_int status, const char *what) { bench::Check(status, "reference", what); }

#endif // BENCH_GRAPHFORGE_REFERENCE_DEVICE_H
