// The event a split launch (NDRange.cpp) hands back is its last piece's, which waits
// for the other pieces, so that it completes after the whole launch and works wherever
// an event does (waits, callbacks, wait lists, failed wait lists). The stand-in answers
// for it as for the one launch the caller made: its profiling times span the pieces.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace ksxocl {

// Takes over the reference of every other piece's event (in launch order) until the
// last reference of the launch's event `last` is released and the runtime is done with
// the piece.
void rememberSplitLaunch(cl_event last, std::vector<cl_event> earlier);

}  // namespace ksxocl
