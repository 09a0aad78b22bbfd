// Kernels: each kernel of a package program is matched to its program's record once,
// when it is made, and forgotten with its last release (ProgramRegistry.h).
#include "Export.h"
#include "MemoryObjects.h"
#include "ProgramRegistry.h"
#include "RealOpenCL.h"
#include "SourcePrograms.h"

using namespace ksxocl;

namespace {

// Records a kernel the runtime made; only kernels of package programs need their name.
void remember(cl_kernel kernel, cl_program program) {
  forgetKernelArguments(kernel);  // what a released kernel at this address left
  sourceKernels().remember(kernel, nullptr);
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

// The program kernels are made from: for a source program the stand-in compiled last,
// the built program (null with `status` when that build failed).
cl_program kernelSource(cl_program program, bool &fromSource, cl_int &status) {
  std::shared_ptr<SourceProgram> source = sourcePrograms().find(program);
  SourceProgram::State state = source ? source->state() : SourceProgram::State();
  fromSource = state.compiledHere;
  if (!fromSource)
    return program;
  cl_program built = state.built;
  status = built ? CL_SUCCESS : CL_INVALID_PROGRAM_EXECUTABLE;
  return built;
}

// A kernel of a source program holds the caller's program, as the runtime's kernels
// hold theirs.
void rememberSourceKernel(cl_kernel kernel, cl_program program) {
  forgetKernelArguments(kernel);
  rememberKernel(kernel, nullptr, nullptr);
  std::shared_ptr<SourceKernel> record;
  if (real().clRetainProgram(program) == CL_SUCCESS) {
    record = std::make_shared<SourceKernel>();
    record->program = program;
  }
  sourceKernels().remember(kernel, std::move(record));
}

}  // namespace

KSXOCL_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program,
                                                  const char *kernel_name,
                                                  cl_int *errcode_ret) {
  bool fromSource = false;
  cl_int status = CL_SUCCESS;
  cl_program made = kernelSource(program, fromSource, status);
  if (!made) {
    if (errcode_ret)
      *errcode_ret = status;
    return nullptr;
  }
  cl_kernel kernel = real().clCreateKernel(made, kernel_name, errcode_ret);
  if (kernel && fromSource)
    rememberSourceKernel(kernel, program);
  else if (kernel)
    remember(kernel, program);
  return kernel;
}

KSXOCL_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program,
                                                          cl_uint num_kernels,
                                                          cl_kernel *kernels,
                                                          cl_uint *num_kernels_ret) {
  bool fromSource = false;
  cl_int status = CL_SUCCESS;
  cl_program from = kernelSource(program, fromSource, status);
  if (!from)
    return status;
  cl_uint made = 0;
  status = real().clCreateKernelsInProgram(from, num_kernels, kernels, &made);
  if (status == CL_SUCCESS && kernels)
    for (cl_uint i = 0; i < made; ++i) {
      if (fromSource)
        rememberSourceKernel(kernels[i], program);
      else
        remember(kernels[i], program);
    }
  if (num_kernels_ret)
    *num_kernels_ret = made;
  return status;
}

KSXOCL_EXPORT cl_kernel CL_API_CALL clCloneKernel(cl_kernel source_kernel,
                                                 cl_int *errcode_ret) {
  cl_kernel clone = real().clCloneKernel(source_kernel, errcode_ret);
  if (!clone)
    return clone;
  rememberClone(clone, source_kernel);
  if (std::shared_ptr<SourceKernel> source = sourceKernels().find(source_kernel))
    rememberSourceKernel(clone, source->program);
  else
    sourceKernels().remember(clone, nullptr);
  cloneKernelArguments(source_kernel, clone);
  return clone;
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
  cl_int status = real().clRetainKernel(kernel);
  if (status == CL_SUCCESS) {
    kernelRecords().retain(kernel);
    sourceKernels().retain(kernel);
  }
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
  cl_uint references = 0;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_REFERENCE_COUNT, sizeof(references), &references,
                             nullptr) == CL_SUCCESS &&
      references == 1)
    forgetKernelArguments(kernel);
  releaseKernelRecord(kernel);
  sourceKernels().release(kernel);
  return real().clReleaseKernel(kernel);
}
