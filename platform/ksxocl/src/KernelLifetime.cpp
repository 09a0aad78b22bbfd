// Kernels: each kernel of a package program is matched to its program's record once,
// when it is made, and forgotten with its last release (ProgramRegistry.h).
#include "Export.h"
#include "ProgramRegistry.h"
#include "RealOpenCL.h"

using namespace ksxocl;

namespace {

// Records a kernel the runtime made; only kernels of package programs need their name.
void remember(cl_kernel kernel, cl_program program) {
  if (!programRecords().find(program)) {
    rememberKernel(kernel, program, nullptr);
    return;
  }
  size_t size = 0;
  std::string name;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &size) ==
          CL_SUCCESS &&
      size > 0) {
    name.resize(size);
    if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, size, name.data(),
                               nullptr) != CL_SUCCESS)
      name.clear();
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  }
  rememberKernel(kernel, program, &name);
}

}  // namespace

KSXOCL_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program,
                                                  const char *kernel_name,
                                                  cl_int *errcode_ret) {
  cl_kernel kernel = real().clCreateKernel(program, kernel_name, errcode_ret);
  if (kernel)
    remember(kernel, program);
  return kernel;
}

KSXOCL_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program,
                                                          cl_uint num_kernels,
                                                          cl_kernel *kernels,
                                                          cl_uint *num_kernels_ret) {
  cl_uint made = 0;
  cl_int status = real().clCreateKernelsInProgram(program, num_kernels, kernels, &made);
  if (status == CL_SUCCESS && kernels)
    for (cl_uint i = 0; i < made; ++i)
      remember(kernels[i], program);
  if (num_kernels_ret)
    *num_kernels_ret = made;
  return status;
}

KSXOCL_EXPORT cl_kernel CL_API_CALL clCloneKernel(cl_kernel source_kernel,
                                                 cl_int *errcode_ret) {
  cl_kernel clone = real().clCloneKernel(source_kernel, errcode_ret);
  if (clone)
    rememberClone(clone, source_kernel);
  return clone;
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
  cl_int status = real().clRetainKernel(kernel);
  if (status == CL_SUCCESS)
    kernelRecords().retain(kernel);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  releaseKernelRecord(kernel);
  return real().clReleaseKernel(kernel);
}
