// Commands whose wait lists the stand-in decides itself.
//
// The runtime fails a command whose wait list holds a user event set to a negative
// status at once, whatever else the command waits for, and it is unsafe while doing so
// (it aborts, hangs or lets later commands overtake running work). So the runtime is
// never given a user event in a wait list, nor the event of a command the stand-in
// holds: a command that depends on one is held here, and reaches the runtime only once
// everything it waits for has completed. A command that a failure reaches never reaches
// the runtime as work; a marker in its place ends it once the work ahead of it has
// ended. HeldCommands.cpp holds every rule of this; the entry points only describe
// their commands.
#pragma once

#include "FunctionRef.h"

#include <CL/cl.h>

#include <functional>

namespace ksxocl {

// How later commands of an out-of-order queue wait for a command (on an in-order queue
// every command waits for the one before it).
enum class Ordering {
  Command,      // only through wait lists
  MarkerOfAll,  // a marker without wait list: waits for everything before it
  Barrier,      // everything after it waits for it
  BarrierOfList,  // a barrier with a wait list: waits for that list alone, but everything
                  // after it waits for it
};

// Enqueues a command in the runtime: the wait list the runtime is to wait for, and
// where to put the command's event (null when none is needed).
using RuntimeCall = FunctionRef<cl_int(cl_uint count, const cl_event *waits, cl_event *made)>;
// The same, for later: it owns copies of whatever the caller's arguments point to and
// references of the objects they name, for as long as it lives.
using KeptCall = std::function<cl_int(cl_uint count, const cl_event *waits, cl_event *made)>;

struct EnqueueRequest {
  cl_command_queue queue;
  cl_command_type type;
  Ordering ordering;
  cl_uint count;  // the caller's wait list
  const cl_event *list;
  cl_event *event;  // the caller's, or null
  bool blocking;    // returns once the command has ended
  // Returns only once the command is in the runtime or has failed (a map whose pointer
  // the runtime gives only when it is enqueued). Read after `keep` has run, which may
  // set it.
  bool returnsPlaced = false;
};

// Enqueues a command: now, through `now` (never blocking, the caller's arguments are
// alive), when nothing it waits for is undecided; else it is held, through the call
// `keep` makes, once `check` (EnqueueChecks.h) has found nothing the runtime would refuse.
// A wait list whose count and list disagree is refused either way. A blocking command
// returns CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST when it failed.
cl_int enqueueCommand(const EnqueueRequest &request, FunctionRef<cl_int()> check,
                      RuntimeCall now, FunctionRef<KeptCall()> keep);

// User events, made and set by the caller.
cl_event createUserEvent(cl_context context, cl_int *errcode_ret);
cl_int setUserEventStatus(cl_event event, cl_int status);

// Events: the caller's references, queries, callbacks.
void retainEvent(cl_event event);
void releaseEvent(cl_event event);
// Answers a query about an event the stand-in made or decides; false for any other.
bool answerEventInfo(cl_event event, cl_event_info name, size_t size, void *value,
                     size_t *size_ret, cl_int &status);
// The runtime event whose profiling times are the command's, or null when it has none
// (held, or failed); `event` itself for an event the stand-in does not decide.
cl_event profiledEvent(cl_event event);
// When a command the stand-in held was enqueued by the caller, on the runtime's device
// clock; false for any other event.
bool enqueuedAt(cl_event event, cl_ulong &time);
cl_int setEventCallback(cl_event event, cl_int type,
                        void(CL_CALLBACK *notify)(cl_event, cl_int, void *), void *user_data);

// Queues: their held commands, and the caller's references.
cl_int finishQueue(cl_command_queue queue);
void rememberQueue(cl_command_queue queue);
void retainQueue(cl_command_queue queue);
void releaseQueue(cl_command_queue queue);

}  // namespace ksxocl
