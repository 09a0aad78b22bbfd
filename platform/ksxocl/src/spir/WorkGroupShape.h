// Whether a kernel can tell how its launch is cut into work-groups. One that cannot
// computes the same under any work-group size, so the stand-in may launch it with a
// size of its own choosing (NDRange.cpp).
#pragma once

#include <llvm/ADT/StringRef.h>

namespace llvm {
class Function;
}

namespace ksxocl::spir {

// True when `kernel`, or a function it can reach, synchronises or shares data within
// its work-group (a barrier, work-group-local memory, a collective or sub-group
// function, an asynchronous copy) or asks for the group's shape (local id or size,
// group id, number of groups, enqueued local size, ...). Anything it cannot judge (a
// call through a pointer, inline assembly, a builtin that might speak of groups)
// counts as telling.
bool observesWorkGroups(const llvm::Function &kernel);

// True when a builtin of this name (unmangled, e.g. "get_local_id") may depend on the
// work-group shape: everything but the global work-item queries among the "get_"
// queries, and every builtin whose name speaks of groups, local memory, barriers,
// fences, device-side enqueue or pipes, or that is a SPIR-V builtin.
bool builtinObservesWorkGroups(llvm::StringRef baseName);

}  // namespace ksxocl::spir
