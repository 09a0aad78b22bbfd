// Whether a kernel can tell how its launch is cut into work-groups. One that cannot
// computes the same under any work-group size, so the stand-in may launch it with a
// size of its own choosing (NDRange.cpp).
#pragma once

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

}  // namespace ksxocl::spir
