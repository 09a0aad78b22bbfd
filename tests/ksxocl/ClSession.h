// An OpenCL context and queue on the stand-in's GPU device, with helpers to build
// programs and move data.
#pragma once

#include <CL/cl.h>

#include <string>
#include <vector>

namespace ksxocl_test {

struct Built {
  cl_program program = nullptr;
  cl_int createStatus = CL_SUCCESS;
  cl_int buildStatus = CL_SUCCESS;
  std::string log;
};

class ClSession {
public:
  ClSession();
  ~ClSession();
  ClSession(const ClSession &) = delete;
  ClSession &operator=(const ClSession &) = delete;

  bool ok() const { return queue != nullptr; }

  Built buildBinary(const std::vector<unsigned char> &bytes, const char *options);
  Built buildSource(const std::string &source, const char *options);
  std::string buildLog(cl_program program);

  template <typename T> cl_mem buffer(const std::vector<T> &host) {
    return bufferOfBytes(host.data(), host.size() * sizeof(T));
  }
  template <typename T> std::vector<T> read(cl_mem buffer, size_t count) {
    std::vector<T> out(count);
    readBytes(buffer, out.data(), count * sizeof(T));
    return out;
  }

  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;

private:
  cl_mem bufferOfBytes(const void *data, size_t size);
  void readBytes(cl_mem buffer, void *data, size_t size);
};

// Checks that callers see `visible` parameters of the kernel and cannot set the next.
void expectVisibleParameters(cl_kernel kernel, cl_uint visible);

// Sets the kernel's arguments to the given buffers, in order.
cl_int setBufferArgs(cl_kernel kernel, const std::vector<cl_mem> &buffers);

}  // namespace ksxocl_test
