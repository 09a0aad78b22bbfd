// What the stand-in knows about the commands in flight: one record per command it
// enqueued (every command gets an event, also when the caller asks for none) and per
// event another command waits for, with the records of what the command waits for.
//
// The runtime fails the commands that wait for a failed event at once, whatever else
// they wait for, and frees a failed event while a command that has not ended still
// lists it as a waiter: that command's end then touches freed memory and the process
// aborts. So a record keeps one reference of its event until the command has ended
// and everything it waits for has ended too; a record that others wait for lives as
// long as they do.
#pragma once

#include <CL/cl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace ksxocl {

struct Command {
  Command(cl_event event, cl_command_queue queue, bool user);
  ~Command();  // releases the stand-in's reference of the event
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;

  const cl_event event;
  const cl_command_queue queue;  // null for a user event; not retained (the event holds it)
  const bool user;
  // What the command waits for (its wait list and its place on the queue); set before
  // the record is published, cleared when it is let go (see holdRecordLists()).
  std::vector<std::shared_ptr<Command>> after;
  // A user event whose negative status the stand-in has taken and not yet handed on
  // (FailureGate.h); 0 otherwise.
  std::atomic<cl_int> failing{0};

  // Whether the command has ended (completed or failed). Only asks the runtime until it
  // has seen the end.
  bool ended();
  // Its negative status once it has ended so, else 0.
  cl_int failure();

private:
  std::atomic<bool> ended_{false};
  std::atomic<cl_int> endStatus_{CL_COMPLETE};
};

using CommandPtr = std::shared_ptr<Command>;

// The record of an event a command waits for: the known one, or a new one holding a
// reference of its own (null when the runtime does not know the handle).
CommandPtr recordOf(cl_event event);

// The record of an event the stand-in handed out or holds, if any (no new reference).
CommandPtr findRecord(cl_event event);

// Records a command the runtime has just made, with `made`'s reference, which the
// stand-in keeps; the caller's reference, if it asked for the event, is taken here.
CommandPtr recordCommand(cl_event made, cl_command_queue queue, std::vector<CommandPtr> after,
                         bool callerKeepsEvent);

// Every command record not yet let go, oldest first.
std::vector<CommandPtr> commandsInFlight();

// Lets go of the records whose commands, and what they wait for, have ended: those at
// the front of the list, and all of them when asked or when the list has doubled since
// its last whole walk. Never while a failure is being handed on (FailureGate.h), whose
// updates must find every event alive.
enum class LetGo {
  Sometimes,   // one call in a few looks (every enqueue and release calls this)
  Front,       // looks now
  Everything,  // walks the whole list now
};
void letGoOfEnded(LetGo how = LetGo::Sometimes);

// Keeps records' lists of what they wait for as they are (no let-go) while held.
std::unique_lock<std::mutex> holdRecordLists();

// Whether records are held at all (the keeper's idle sweep).
bool anyCommandsHeld();

}  // namespace ksxocl
