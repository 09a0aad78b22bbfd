// What the stand-in knows about programs built from the package's kernel modules.
#pragma once

#include "spir/ModuleRewrite.h"

#include <CL/cl.h>

#include <memory>
#include <string>
#include <vector>

namespace ksxocl {

struct ProgramRecord {
  bool rejected = false;           // the module could not be made buildable
  std::string log;                 // the stand-in's part of the build log
  std::string options;             // the options the caller built with
  bool buildAttempted = false;
  bool uniformWorkGroups = false;  // built with "-cl-uniform-work-group-size"
  std::vector<spir::RewrittenModule::Kernel> kernels;

  const spir::RewrittenModule::Kernel *kernel(const std::string &name) const;
};

// Records `record` for `program`, replacing whatever a released program at the same
// address left behind; a null record just forgets.
void rememberProgram(cl_program program, std::shared_ptr<ProgramRecord> record);
std::shared_ptr<ProgramRecord> findProgram(cl_program program);

// The record of a kernel's program and the kernel's own entry, or nulls for kernels of
// other programs.
struct KernelRecord {
  std::shared_ptr<ProgramRecord> program;
  const spir::RewrittenModule::Kernel *kernel = nullptr;
};
KernelRecord findKernel(cl_kernel kernel);

}  // namespace ksxocl
