//===- KernelProgram.cpp - Programs from SPIR bitcode, dumps, descriptions -===//

#include <atomic>
#include <cstdio>
#include <sstream>

#include "driver/CompileNode.h"
#include "dumps/GraphDump.h"
#include "model/UopNode.h"

namespace {

/// Numbers the SPIR dump files of the whole process, from 0.
std::atomic<uint32_t> spirDumpCounter{0};

/// A local size of 0 divides only a global size of 0.
bool DividesEvenly(size_t global, size_t local) {
  return local == 0 ? global == 0 : global % local == 0;
}

} // namespace

// The uniform work-group flag promises that the global size is a multiple of the local size in
// each dimension, so one uneven dimension is enough to leave it out. With global 64,30,1 and local
// 16,8,1 the second dimension leaves 30 % 8 = 6, and the base options are returned alone. A kernel
// built with the flag must be enqueued with sizes that keep the promise.
std::string KernelBuildOptions(const size_t global[3], const size_t local[3]) {
  std::string options = "-cl-std=CL2.0 -x spir -cl-fast-relaxed-math -unroll-threshold 10000";
  if (DividesEvenly(global[0], local[0]) && DividesEvenly(global[1], local[1]) &&
      DividesEvenly(global[2], local[2]))
    options += " -cl-uniform-work-group-size";
  return options;
}

// On success the caller owns one reference to the kernel and must release it. On failure the
// kernel is null and the OpenCL status is returned.
int BuildKernelFromBitcode(cl_context context, cl_device_id device, const uint8_t *bytes,
                           size_t size, const char *options, cl_kernel *kernel) {
  *kernel = nullptr;
  cl_int status = CL_SUCCESS;
  const unsigned char *binaries[1] = {bytes};
  cl_program program =
      clCreateProgramWithBinary(context, 1, &device, &size, binaries, nullptr, &status);
  // A missing program must never be reported as success, so a success status is replaced here.
  if (!program)
    return status != CL_SUCCESS ? status : CL_INVALID_PROGRAM;
  // Without a callback the build is synchronous, so kernels can be created right after it.
  status = clBuildProgram(program, 1, &device, options, nullptr, nullptr);
  // There is room for one kernel, so a program holding more than one makes this call fail.
  if (status == CL_SUCCESS)
    status = clCreateKernelsInProgram(program, 1, kernel, nullptr);
  // The kernel keeps its program alive; a program that built nothing is dropped too.
  clReleaseProgram(program);
  if (status != CL_SUCCESS)
    *kernel = nullptr;
  return status;
}

void DumpSpirModule(const uint8_t *bytes, size_t size) {
  // The atomic increment gives concurrent compiles different file names. The number is used up
  // even when the file cannot be opened.
  uint32_t number = spirDumpCounter.fetch_add(1, std::memory_order_acq_rel);
  char name[64];
  std::snprintf(name, sizeof name, "vorsa_spir_dump_%u.bc", number);
  FILE *file = std::fopen(name, "wb");
  if (!file)
    return;
  std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

std::string DescribeKernel(const std::string &head, UopNode *const *fusedNodes, size_t fusedCount,
                           const size_t global[3], const size_t local[3], cl_kernel kernel,
                           cl_device_id device) {
  std::ostringstream text;
  text << head;
  for (size_t i = 0; i < fusedCount; ++i) {
    const char *name = fusedNodes[i]->KindName();
    text << "\n" << (name ? name : "") << " ";
    DescribeTensor(text, fusedNodes[i]->layout);
  }
  text << "\n";
  text << "Global: <" << global[0] << "," << global[1] << "," << global[2] << ">\n";
  text << "Local: <" << local[0] << "," << local[1] << "," << local[2] << ">\n";
  cl_ulong bytes = 0;
  // The size is reported in bytes and printed in units of four, so 64 bytes become 16. Without a
  // kernel, or when the query fails, the line is left out.
  if (kernel && clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_PRIVATE_MEM_SIZE, sizeof bytes,
                                         &bytes, nullptr) == CL_SUCCESS)
    text << "Temp Regs: " << bytes / 4 << "\n";
  if (kernel && clGetKernelWorkGroupInfo(kernel, device, CL_KERNEL_LOCAL_MEM_SIZE, sizeof bytes,
                                         &bytes, nullptr) == CL_SUCCESS)
    text << "Coeff Regs: " << bytes / 4;
  return text.str();
}
