// Negative user-event statuses reach the runtime only at a safe point.
//
// The runtime fails every command that waits for a failed user event at once, also
// those that still wait for commands running ahead of them, and it does so while
// taking the events' locks in the opposite order to an enqueue on another thread. So
// the stand-in takes the caller's negative status, answers for the event with it, and
// a thread of its own (the keeper) hands it on once every command the failure reaches
// waits for no other command that has not ended (a user event not yet set does not
// count: nothing runs behind it), with no enqueue or other hand-over under way. What
// the failure reaches then ends after everything ahead of it on its queue and in its
// wait list: a command behind it on an in-order queue never overtakes work ahead.
#pragma once

#include <CL/cl.h>

#include <shared_mutex>

namespace ksxocl {

// Held shared around every enqueue and every let-go of records; the keeper holds it
// alone while it hands failures on. Callbacks the runtime runs on the keeper's thread
// during a hand-over pass through without it.
class EnqueueTurn {
public:
  EnqueueTurn();
  ~EnqueueTurn();
  EnqueueTurn(const EnqueueTurn &) = delete;
  EnqueueTurn &operator=(const EnqueueTurn &) = delete;

  // For the let-go of records: false (nothing taken) while a hand-over is under way.
  static bool tryTake(std::shared_lock<std::shared_mutex> &turn);

private:
  std::shared_lock<std::shared_mutex> lock_;
};

// Takes a negative status for a user event: CL_SUCCESS once taken, else what the
// runtime says of the call (an event that is no user event, or one already set).
cl_int failUserEvent(cl_event event, cl_int status);

// True while the user event has a status the keeper has not handed on yet.
bool failurePending(cl_event event);

// Starts the keeper once; it also lets go of ended records while the process makes no
// calls.
void startKeeper();

}  // namespace ksxocl
