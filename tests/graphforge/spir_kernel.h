// The one kernel of a SPIR bitcode module, built by the OpenCL driver as the device
// tests need it; a failed step is a test failure, with the build log and `context`.
#ifndef GRAPHFORGE_TESTS_SPIR_KERNEL_H
#define GRAPHFORGE_TESTS_SPIR_KERNEL_H

#include <string>

#include <CL/cl.h>
#include <gtest/gtest.h>

inline std::string ProgramBuildLog(cl_program program, cl_device_id device) {
  size_t size = 0;
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
  std::string log(size, '\0');
  clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
  return log;
}

/// The kernel, or nullptr after a recorded failure.
inline cl_kernel BuildSpirKernel(cl_context context, cl_device_id device,
                                 const unsigned char *binary, size_t size, const char *options,
                                 const std::string &context_text = "") {
  cl_int status = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(context, 1, &device, &size, &binary, nullptr, &status);
  EXPECT_EQ(status, CL_SUCCESS);
  if (!program)
    return nullptr;
  status = clBuildProgram(program, 1, &device, options, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    ADD_FAILURE() << "build failed " << status << ": " << ProgramBuildLog(program, device)
                  << context_text;
    clReleaseProgram(program);
    return nullptr;
  }
  cl_kernel kernel = nullptr;
  EXPECT_EQ(clCreateKernelsInProgram(program, 1, &kernel, nullptr), CL_SUCCESS);
  clReleaseProgram(program);
  return kernel;
}

#endif // GRAPHFORGE_TESTS_SPIR_KERNEL_H
