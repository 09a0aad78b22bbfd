// The memory objects the caller holds, and the arguments the caller set on each
// kernel, so that a launch held for later (HeldCommands.h) runs a kernel of its own with
// the arguments of the moment it was enqueued, and keeps the memory objects they name
// alive: the caller may change the arguments and release a buffer once the launch is
// enqueued, and the runtime's kernel arguments hold no reference.
#pragma once

#include <CL/cl.h>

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

// A new kernel of the same program and function with the kernel's arguments as they are
// now, and the memory objects they name retained (released by the caller); null if the
// runtime makes none.
cl_kernel copyKernel(cl_kernel kernel, std::vector<cl_mem> &retained);

}  // namespace ksxocl
