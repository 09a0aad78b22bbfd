/*
 * Compiles OpenCL C source to a SPIR module and builds that as a second runtime program beside the
 * caller's. build() gathers the devices, compiles and builds without holding the lock, then swaps
 * the finished State in under the mutex. leaveToRuntime() resets that State, and state() hands out
 * a copy of it. Two registries find the programs and their kernels by handle.
 */
#include "SourcePrograms.h"

#include "DeviceLibraryBitcode.h"
#include "DevicePresentation.h"
#include "RealOpenCL.h"
#include "spir/SourceFrontEnd.h"

#include <vector>

namespace ksxocl {
namespace {

#ifndef KSXOCL_CLANG
#define KSXOCL_CLANG "clang-15"
#endif

// The caller's list wins; otherwise the program is asked for its devices. An empty result means a
// query failed, which build() reports as CL_INVALID_PROGRAM.
std::vector<cl_device_id> devicesOf(cl_program program, cl_uint count,
                                    const cl_device_id *list) {
  if (list && count)
    return std::vector<cl_device_id>(list, list + count);
  cl_uint number = 0;
  if (real().clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(number), &number,
                              nullptr) != CL_SUCCESS)
    return {};
  std::vector<cl_device_id> devices(number);
  if (real().clGetProgramInfo(program, CL_PROGRAM_DEVICES, number * sizeof(cl_device_id),
                              devices.data(), nullptr) != CL_SUCCESS)
    return {};
  return devices;
}

std::string runtimeLog(cl_program program, cl_device_id device) {
  size_t size = 0;
  if (real().clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                   &size) != CL_SUCCESS)
    return "";
  std::string log(size, '\0');
  if (real().clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                                   nullptr) != CL_SUCCESS)
    return "";
  // The reported size counts the terminating null, so going through c_str() cuts it off: a log
  // "ok" has size 3 and comes back with length 2. Otherwise text appended later would follow an
  // embedded null.
  return log.c_str();
}

}  // namespace

SourceProgram::~SourceProgram() {
  if (state_.built)
    real().clReleaseProgram(state_.built);
}

bool SourceProgram::compiledHere(const char *options) const {
  return spir::compiledByStandIn(source_, options);
}

void SourceProgram::leaveToRuntime() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kernels made from an earlier build keep their own hold on it.
  if (state_.built)
    real().clReleaseProgram(state_.built);
  state_ = State();
}

SourceProgram::State SourceProgram::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

cl_int SourceProgram::build(cl_program program, cl_uint num_devices,
                            const cl_device_id *device_list, const char *options) {
  // Count and list must be given together or both left out: 2 with a null list is refused, as is 0
  // with a list. The early returns from here on leave the previous build's state in place.
  if ((num_devices == 0) != (device_list == nullptr))
    return CL_INVALID_VALUE;
  std::vector<cl_device_id> devices = devicesOf(program, num_devices, device_list);
  cl_context context = nullptr;
  if (devices.empty() ||
      real().clGetProgramInfo(program, CL_PROGRAM_CONTEXT, sizeof(context), &context,
                              nullptr) != CL_SUCCESS)
    return CL_INVALID_PROGRAM;
  // One module per pointer width and features; every device of one kind takes the same.
  spir::SourceTarget target;
  cl_uint bits = 64;
  if (real().clGetDeviceInfo(devices[0], CL_DEVICE_ADDRESS_BITS, sizeof(bits), &bits,
                             nullptr) != CL_SUCCESS)
    return CL_INVALID_DEVICE;
  target.pointerBits = bits;
  target.features = presentedCompilerFeatures(devices[0]);

  spir::SourceOptions translated = spir::translateSourceOptions(options);
  spir::DeviceLibrary library =
      bits == 32 ? spir::DeviceLibrary{ksxocl_device_library32, ksxocl_device_library32_size}
                 : spir::DeviceLibrary{ksxocl_device_library64, ksxocl_device_library64_size};
  spir::CompiledSource compiled =
      spir::compileSource(KSXOCL_CLANG, source_, translated, target, library);

  State next;
  next.compiledHere = true;
  next.options = options ? options : "";
  next.log = compiled.log;
  // Stays the result when the compile fails; otherwise the runtime's create or build call
  // overwrites it.
  cl_int status = CL_BUILD_PROGRAM_FAILURE;
  if (compiled.ok) {
    // The runtime wants one length and one binary per device, so for three devices the same module
    // is listed three times.
    std::vector<size_t> lengths(devices.size(), compiled.spir.size());
    std::vector<const unsigned char *> binaries(devices.size(), compiled.spir.data());
    next.built = real().clCreateProgramWithBinary(context, devices.size(), devices.data(),
                                                  lengths.data(), binaries.data(), nullptr,
                                                  &status);
    if (next.built) {
      // Without a callback the call returns once the build has ended, so the log can be read right
      // after. A program that fails to build is still kept in `next`.
      status = real().clBuildProgram(next.built, devices.size(), devices.data(),
                                     translated.runtimeOptions.c_str(), nullptr, nullptr);
      next.log += runtimeLog(next.built, devices[0]);
    }
  }
  // Locked only for the swap: until then state() shows the previous build, however long the
  // compile takes. A failed compile is swapped in too, with its log and a null `built`.
  std::lock_guard<std::mutex> lock(mutex_);
  // Kernels made from an earlier build keep their own hold on it.
  if (state_.built)
    real().clReleaseProgram(state_.built);
  state_ = std::move(next);
  return status;
}

HandleRegistry<cl_program, SourceProgram> &sourcePrograms() {
  static HandleRegistry<cl_program, SourceProgram> registry;
  return registry;
}

// Gives back the kernel's reference on the caller's program, if one was set.
SourceKernel::~SourceKernel() {
  if (program)
    real().clReleaseProgram(program);
}

HandleRegistry<cl_kernel, SourceKernel> &sourceKernels() {
  static HandleRegistry<cl_kernel, SourceKernel> registry;
  return registry;
}

}  // namespace ksxocl
