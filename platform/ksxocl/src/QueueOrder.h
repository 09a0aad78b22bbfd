// The order of each command queue as the stand-in tracks it, and the scope in which a
// command is enqueued and recorded (Commands.h).
//
// On an in-order queue every command waits for the one before it; on an out-of-order
// queue later commands wait for the last barrier, and a marker or barrier without wait
// list for everything since. A command's record lists these as well as its wait list,
// so that a failure is handed on only once they have ended (FailureGate.h).
#pragma once

#include "Commands.h"
#include "FailureGate.h"

#include <CL/cl.h>

#include <memory>
#include <mutex>
#include <vector>

namespace ksxocl {

struct QueueState;

// How later commands of an out-of-order queue wait for a command (on an in-order queue
// every command waits for the one before it).
enum class Ordering {
  Command,      // only through wait lists
  MarkerOfAll,  // a marker without wait list: waits for everything before it
  Barrier,      // everything after it waits for it
};

// The wait list the runtime is given for a command, and what the command waits for.
struct WaitList {
  std::vector<cl_event> events;  // the caller's (failed ones stood in for)
  std::vector<CommandPtr> after;
  // The runtime never ends a command whose wait list holds an event that has already
  // failed: such an event is given as a user event of the stand-in's, failed with the
  // same status once the command is enqueued.
  struct StandIn {
    CommandPtr user;
    cl_int status;
  };
  std::vector<StandIn> standIns;
  cl_uint count() const { return static_cast<cl_uint>(events.size()); }
  const cl_event *data() const { return events.empty() ? nullptr : events.data(); }
};

// One enqueue call: holds the enqueue turn and the queue's order, so that the commands
// it makes take their places on the queue in the order they are recorded.
class QueueTurn {
public:
  explicit QueueTurn(cl_command_queue queue);
  ~QueueTurn();
  QueueTurn(const QueueTurn &) = delete;
  QueueTurn &operator=(const QueueTurn &) = delete;

  // False for a handle that is no queue: the call goes on untracked, for the runtime
  // to refuse.
  bool tracked() const { return state_ != nullptr; }

  // The wait list for a command that waits for `count` events of `list`.
  WaitList waitList(cl_uint count, const cl_event *list, Ordering ordering);

  // Records a command the runtime made with the given wait list.
  CommandPtr record(cl_event made, WaitList waitList, Ordering ordering,
                    bool callerKeepsEvent);

private:
  EnqueueTurn turn_;
  cl_command_queue queue_;
  std::shared_ptr<QueueState> state_;
  std::unique_lock<std::mutex> order_;
};

// Waits for a command the stand-in enqueued without blocking in the caller's stead:
// CL_SUCCESS, or the status a blocking call reports when its wait list failed.
cl_int waitForCommand(cl_event event);

// Enqueues one command through `call(count, list, event, blocking)` in a queue turn:
// the runtime is given the tracked wait list and asked for an event, which the
// stand-in records and hands to the caller if it asked for one. A blocking command is
// enqueued without blocking and waited for after the turn, so that no turn is held
// while a failure waits to be handed on.
template <typename Call>
cl_int enqueueTracked(cl_command_queue queue, cl_uint count, const cl_event *list,
                      cl_event *event, bool blocking, Ordering ordering, Call &&call) {
  letGoOfEnded();
  CommandPtr command;
  cl_int status;
  {
    QueueTurn turn(queue);
    if (!turn.tracked())
      return call(count, list, event, blocking);
    WaitList waits = turn.waitList(count, list, ordering);
    cl_event made = nullptr;
    status = call(waits.count(), waits.data(), &made, false);
    if (status != CL_SUCCESS || !made)
      return status;
    command = turn.record(made, std::move(waits), ordering, event != nullptr);
  }
  if (event)
    *event = command->event;
  if (blocking)
    status = waitForCommand(command->event);
  return status;
}

// Queue lifetimes, as the caller counts them.
void rememberQueue(cl_command_queue queue);
void retainQueue(cl_command_queue queue);
// Forgets the queue's order at the caller's last release.
void releaseQueue(cl_command_queue queue);

}  // namespace ksxocl
