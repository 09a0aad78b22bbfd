// What the stand-in knows about programs built from the package's kernel modules and
// about the kernels made from them. Each kernel is matched to its entry once, when it
// is created; launches and argument calls only look it up by handle.
#pragma once

#include "HandleRegistry.h"
#include "spir/ModuleRewrite.h"

#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksxocl {

class ProgramRecord {
public:
  using Kernel = spir::RewrittenModule::Kernel;

  // Fixed when the program is created.
  bool rejected = false;      // the module could not be made buildable
  std::string log;            // the stand-in's part of the build log
  std::vector<Kernel> kernels;

  const Kernel *kernel(const std::string &name) const;

  // Set by clBuildProgram, which may run while other threads query the program.
  struct Build {
    std::string options;             // the options the caller built with
    bool attempted = false;
    bool uniformWorkGroups = false;  // built with "-cl-uniform-work-group-size"
  };
  Build build() const;
  void setBuild(Build build);

private:
  mutable std::mutex buildMutex_;
  Build build_;
};

// A kernel of such a program: its entry in the program's record, and how the program
// was built when the kernel was made (a program with kernels cannot be rebuilt).
struct KernelRecord {
  cl_program program = nullptr;  // holds one reference on the program's entry
  std::shared_ptr<const ProgramRecord> record;
  const ProgramRecord::Kernel *kernel = nullptr;
  bool uniformWorkGroups = false;
};

// Programs and kernels by handle. A kernel's entry keeps its program's entry alive, as
// the runtime keeps the program of a live kernel.
HandleRegistry<cl_program, ProgramRecord> &programRecords();
HandleRegistry<cl_kernel, const KernelRecord> &kernelRecords();

// Records a new kernel of `program` under `name` (null name: the kernel is not one of
// a package program's, and a stale entry at its address is forgotten).
void rememberKernel(cl_kernel kernel, cl_program program, const std::string *name);
// Records a clone of `source`.
void rememberClone(cl_kernel clone, cl_kernel source);
// Drops one reference to the kernel's entry and, with its last, the kernel's hold on
// its program's entry. Call it before passing the release on.
void releaseKernelRecord(cl_kernel kernel);

// The record of a kernel, or null for kernels of other programs.
std::shared_ptr<const KernelRecord> findKernel(cl_kernel kernel);

}  // namespace ksxocl
