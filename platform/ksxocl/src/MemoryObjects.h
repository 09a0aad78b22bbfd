// The memory objects the caller holds, and the arguments the caller set on each
// kernel, so that a launch held for later (HeldCommands.h) runs with the arguments of
// the moment it was enqueued, and keeps the memory objects they name
// alive: the caller may change the arguments and release a buffer once the launch is
// enqueued, and the runtime's kernel arguments hold no reference.
#pragma once

#include <CL/cl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ksxocl {

// The caller's references of memory objects: creation, retain, release.
void rememberMemory(cl_mem memory);
void retainMemory(cl_mem memory);
void releaseMemory(cl_mem memory);

// Kernel arguments as the caller sets them; a clone starts with its source's.
void rememberKernelArgument(cl_kernel kernel, cl_uint index, size_t size, const void *value);
void rememberKernelPointerArgument(cl_kernel kernel, cl_uint index, const void *pointer);
void cloneKernelArguments(cl_kernel source, cl_kernel clone);
void forgetKernelArguments(cl_kernel kernel);
// Whether the caller has set each of the kernel's first `count` arguments.
bool kernelArgumentsSet(cl_kernel kernel, cl_uint count);

// One argument as the caller set it.
struct Argument {
  bool pointer = false;             // set by clSetKernelArgSVMPointer
  bool hasValue = false;            // else a local size
  size_t size = 0;
  std::vector<unsigned char> value;
  const void *svm = nullptr;
};

// A kernel's program, function and arguments as they are at a moment, holding the
// program and the memory objects the arguments name for as long as it lives. No kernel
// object: the runtime's release of a kernel walks all its live kernels, so a kernel per
// held launch would make holding many of them quadratic.
struct KernelSnapshot {
  KernelSnapshot() = default;
  ~KernelSnapshot();
  KernelSnapshot(const KernelSnapshot &) = delete;
  KernelSnapshot &operator=(const KernelSnapshot &) = delete;

  cl_program program = nullptr;
  std::string function;
  std::vector<std::pair<cl_uint, Argument>> arguments;
  std::vector<cl_mem> memories;
};

// The kernel's snapshot now; null when the runtime cannot tell its program or function.
std::shared_ptr<const KernelSnapshot> snapshotKernel(cl_kernel kernel);
// Sets the snapshot's arguments on a kernel of its function.
cl_int applySnapshot(cl_kernel kernel, const KernelSnapshot &snapshot);

}  // namespace ksxocl
