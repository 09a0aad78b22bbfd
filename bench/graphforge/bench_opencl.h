// OpenCL steps both sides of a benchmark take, header-only: each program compiles
// them against its own OpenCL library (libKSXOCL on the stack's side, the system
// loader on the reference side).
#ifndef BENCH_GRAPHFORGE_BENCH_OPENCL_H
#define BENCH_GRAPHFORGE_BENCH_OPENCL_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <CL/cl.h>

namespace bench {

/// Exits with "<who>: <what> failed (<status>)" when status is not 0.
inline void Check(int status, const char *who, const char *what) {
  if (status != 0) {
    std::fprintf(stderr, "%s: %s failed (%d)\n", who, what, status);
    std::exit(1);
  }
}

/// A context and an in-order queue on device, and the device's name.
struct OpenedDevice {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  std::string name;
};

inline OpenedDevice OpenDevice(cl_device_id device, const char *who) {
  OpenedDevice opened;
  char name[256] = {};
  clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
  opened.name = name;
  cl_int status = CL_SUCCESS;
  opened.context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  Check(status, who, "context");
  opened.queue = clCreateCommandQueue(opened.context, device, 0, &status);
  Check(status, who, "queue");
  return opened;
}

/// A buffer of count floats, copied from data when given.
inline cl_mem NewBuffer(cl_context context, size_t count, const float *data, const char *who) {
  cl_int status = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(context, data ? CL_MEM_COPY_HOST_PTR : 0, count * sizeof(float),
                                 const_cast<float *>(data), &status);
  Check(status, who, "buffer");
  return buffer;
}

inline std::vector<float> ReadBuffer(cl_command_queue queue, cl_mem buffer, size_t count,
                                     const char *who) {
  std::vector<float> values(count);
  Check(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, count * sizeof(float), values.data(), 0,
                            nullptr, nullptr),
        who, "read back");
  return values;
}

} // namespace bench

#endif // BENCH_GRAPHFORGE_BENCH_OPENCL_H
