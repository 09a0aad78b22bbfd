#include "ProgramRegistry.h"

#include "RealOpenCL.h"

#include <map>
#include <mutex>

namespace ksxocl {
namespace {

std::mutex registryMutex;
std::map<cl_program, std::shared_ptr<ProgramRecord>> &registry() {
  static std::map<cl_program, std::shared_ptr<ProgramRecord>> programs;
  return programs;
}

}  // namespace

const spir::RewrittenModule::Kernel *ProgramRecord::kernel(const std::string &name) const {
  for (const auto &entry : kernels)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

void rememberProgram(cl_program program, std::shared_ptr<ProgramRecord> record) {
  std::lock_guard<std::mutex> lock(registryMutex);
  if (record)
    registry()[program] = std::move(record);
  else
    registry().erase(program);
}

std::shared_ptr<ProgramRecord> findProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(registryMutex);
  auto found = registry().find(program);
  return found == registry().end() ? nullptr : found->second;
}

KernelRecord findKernel(cl_kernel kernel) {
  KernelRecord result;
  cl_program program = nullptr;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program,
                             nullptr) != CL_SUCCESS)
    return result;
  result.program = findProgram(program);
  if (!result.program)
    return result;
  size_t size = 0;
  if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, 0, nullptr, &size) !=
      CL_SUCCESS)
    return {};
  std::string name(size, '\0');
  if (real().clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, size, name.data(), nullptr) !=
      CL_SUCCESS)
    return {};
  name.resize(name.find('\0') == std::string::npos ? size : name.find('\0'));
  result.kernel = result.program->kernel(name);
  if (!result.kernel)
    result.program.reset();
  return result;
}

}  // namespace ksxocl
