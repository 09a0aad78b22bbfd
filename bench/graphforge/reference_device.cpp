/*
 * Finds a CPU device by its platform's name, opens a context and queue on it, and builds OpenCL
 * programs there. The constructor either completes or ends the process, so the other methods can
 * rely on valid handles.
 */
#include "reference_device.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::string PlatformName(cl_platform_id platform) {
  // The zeroed array and the size less one keep the text terminated. If the query fails the name
  // is empty and matches nothing.
  char name[256] = {};
  clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof name - 1, name, nullptr);
  return name;
}

} // namespace

ReferenceDevice::ReferenceDevice() {
  cl_uint count = 0;
  CheckCl(clGetPlatformIDs(0, nullptr, &count), "platform count");
  std::vector<cl_platform_id> platforms(count);
  CheckCl(clGetPlatformIDs(count, platforms.data(), nullptr), "platforms");
  for (cl_platform_id candidate : platforms) {
    if (PlatformName(candidate).find("Portable Computing Language") == std::string::npos)
      continue;
    // The platform is recorded only once a device is found, so a null platform after the loop
    // means no match.
    if (clGetDeviceIDs(candidate, CL_DEVICE_TYPE_CPU, 1, &device, nullptr) == CL_SUCCESS) {
      platform = candidate;
      break;
    }
  }
  if (!platform) {
    std::fprintf(stderr, "reference: the system OpenCL loader offers no PoCL CPU device\n");
    std::exit(1);
  }
  const bench::OpenedDevice opened = bench::OpenDevice(device, "reference");
  context = opened.context;
  queue = opened.queue;
  name = opened.name;
}

ReferenceDevice::~ReferenceDevice() {
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
}

// The caller owns the returned program and must release it.
cl_program ReferenceDevice::Build(const std::string &source, const std::string &options) const {
  const char *text = source.c_str();
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(context, 1, &text, nullptr, &status);
  CheckCl(status, "program");
  if (clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr) != CL_SUCCESS) {
    // The first query gives the log's length, the second fills a string of that size.
    size_t size = 0;
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
    std::fprintf(stderr, "reference: program build failed:\n%s\n", log.c_str());
    std::exit(1);
  }
  return program;
}
