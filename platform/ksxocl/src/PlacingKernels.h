// The kernels held launches run with once placed (HeldCommands.h). A held launch keeps a
// snapshot of its kernel (MemoryObjects.h), not a kernel; once placed, it sets its
// arguments on the one kernel of its program and function and is enqueued with it,
// under that kernel's lock: the runtime takes a launch's arguments when it is enqueued,
// so one kernel serves every held launch of the function. It lives while held launches
// of the function do, and is made at the first placement.
#pragma once

#include "FunctionRef.h"
#include "MemoryObjects.h"

#include <CL/cl.h>

#include <memory>

namespace ksxocl {

class PlacingKernel;

// The placing kernel of the snapshot's function, counted as used until released.
std::shared_ptr<PlacingKernel> placingKernelFor(const KernelSnapshot &snapshot);

// Runs `launch` with the placing kernel, the snapshot's arguments set on it, under its lock.
cl_int launchWith(PlacingKernel &placing, const KernelSnapshot &snapshot,
                  FunctionRef<cl_int(cl_kernel)> launch);

}  // namespace ksxocl
