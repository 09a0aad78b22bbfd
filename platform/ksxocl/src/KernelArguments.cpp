// Kernels of the package's modules may carry the launch record as hidden trailing
// parameters; callers see and set only the parameters before it.
#include "Export.h"
#include "InfoReply.h"
#include "MemoryObjects.h"
#include "ProgramRegistry.h"
#include "RealOpenCL.h"
#include "SourcePrograms.h"

using namespace ksxocl;

namespace {

// The index of the first hidden parameter, or none.
bool hiddenFrom(cl_kernel kernel, cl_uint &first) {
  // A kernel without a record, or whose record takes no launch record, counts as having nothing
  // hidden; first is then left as the caller set it.
  std::shared_ptr<const KernelRecord> record = findKernel(kernel);
  if (!record || !record->kernel->takesLaunchRecord)
    return false;
  // Indices start at zero, so the number of visible parameters is also the index of the first
  // hidden one: with 3 visible, 0 to 2 are the caller's and 3 is hidden.
  first = record->kernel->visibleArgs;
  return true;
}

}  // namespace

// Two answers differ from the runtime's: a kernel made from a source program built here names the
// caller's program instead of the built one, and the argument count leaves out hidden parameters.
KSXOCL_EXPORT cl_int CL_API_CALL clGetKernelInfo(cl_kernel kernel,
                                                 cl_kernel_info param_name,
                                                 size_t param_value_size, void *param_value,
                                                 size_t *param_value_size_ret) {
  if (param_name == CL_KERNEL_PROGRAM)
    if (std::shared_ptr<SourceKernel> source = sourceKernels().find(kernel)) {
      // Let the runtime judge the kernel handle first.
      cl_int status = real().clGetKernelInfo(kernel, param_name, 0, nullptr, nullptr);
      if (status != CL_SUCCESS)
        return status;
      // No reference is added for the caller; the kernel's record holds its own.
      return replyInfo(&source->program, sizeof(cl_program), param_value_size, param_value,
                       param_value_size_ret);
    }
  cl_uint visible = 0;
  if (param_name == CL_KERNEL_NUM_ARGS && hiddenFrom(kernel, visible))
    return replyInfo(&visible, sizeof(visible), param_value_size, param_value,
                     param_value_size_ret);
  return real().clGetKernelInfo(kernel, param_name, param_value_size, param_value,
                                param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint arg_index,
                                                size_t arg_size, const void *arg_value) {
  cl_uint visible = 0;
  // hiddenFrom() must run first because it fills visible; compared while still 0, every index
  // would be refused.
  if (hiddenFrom(kernel, visible) && arg_index >= visible)
    return CL_INVALID_ARG_INDEX;
  cl_int status = real().clSetKernelArg(kernel, arg_index, arg_size, arg_value);
  // Recorded only once the runtime has accepted the value, so a refused call leaves the earlier
  // record in place.
  if (status == CL_SUCCESS)
    rememberKernelArgument(kernel, arg_index, arg_size, arg_value);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clGetKernelArgInfo(cl_kernel kernel, cl_uint arg_index,
                                                    cl_kernel_arg_info param_name,
                                                    size_t param_value_size,
                                                    void *param_value,
                                                    size_t *param_value_size_ret) {
  cl_uint visible = 0;
  // Hidden parameters get the error of an index past the end, so a caller walking the arguments
  // finds the same end that CL_KERNEL_NUM_ARGS reports.
  if (hiddenFrom(kernel, visible) && arg_index >= visible)
    return CL_INVALID_ARG_INDEX;
  return real().clGetKernelArgInfo(kernel, arg_index, param_name, param_value_size,
                                   param_value, param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clSetKernelArgSVMPointer(cl_kernel kernel, cl_uint arg_index,
                                                          const void *arg_value) {
  cl_uint visible = 0;
  if (hiddenFrom(kernel, visible) && arg_index >= visible)
    return CL_INVALID_ARG_INDEX;
  cl_int status = real().clSetKernelArgSVMPointer(kernel, arg_index, arg_value);
  // Pointers are recorded through their own function, as there is no argument size to pass on.
  if (status == CL_SUCCESS)
    rememberKernelPointerArgument(kernel, arg_index, arg_value);
  return status;
}
