// The event a split launch (NDRange.cpp) hands back is its last piece's, which waits
// for the other pieces, so that it completes after the whole launch and works wherever
// an event does (waits, callbacks, wait lists, failed wait lists). The stand-in answers
// for it as for the one launch the caller made: its profiling times span the pieces.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace ksxocl {

// Keeps the events of every other piece (in launch order, with their references) for
// the launch's profiling times until the last reference of the launch's event `last`
// that the stand-in counts is released (the caller's, or a held launch's record).
void rememberSplitLaunch(cl_event last, std::vector<cl_event> earlier);

// The caller's references of a launch's event.
void retainSplitLaunch(cl_event event);
void releaseSplitLaunch(cl_event event);

}  // namespace ksxocl
