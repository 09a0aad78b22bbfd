// Events the stand-in holds until the runtime is done with them.
//
// The runtime fails the commands that wait for a user event set to a negative status
// inside clSetUserEventStatus, and destroys a command's event that it fails while
// nothing but the command holds it, in the middle of updating it (the process aborts).
// An event the caller released before its command ended, or a split launch's piece, is
// often held by nothing else once later commands have taken the queue and the buffers
// over. So the stand-in keeps such an event's last reference until the command has
// ended and no status update is under way, and releases it at a later call that
// releases an event, sets a user event's status or launches a kernel.
#pragma once

#include <CL/cl.h>

#include <vector>

namespace ksxocl {

// Takes over one reference of each event until the runtime is done with it.
void holdUntilEnded(std::vector<cl_event> events);

// Releases one reference of event: now when the runtime is done with it, else later.
cl_int releaseWhenEnded(cl_event event);

// Releases the held events the runtime is done with.
void releaseEndedPieces();

}  // namespace ksxocl
