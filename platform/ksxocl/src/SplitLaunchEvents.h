// The event a split launch (NDRange.cpp) hands back is a marker that completes after
// the launch's pieces, so that it works wherever an event does (waits, callbacks, wait
// lists). The stand-in answers for it as for the one launch the caller made: its
// command type is CL_COMMAND_NDRANGE_KERNEL and its profiling times span the pieces.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace ksxocl {

// Takes over the caller's reference of every piece's event until the marker's last
// reference is released.
void rememberSplitLaunch(cl_event marker, std::vector<cl_event> pieces);

}  // namespace ksxocl
