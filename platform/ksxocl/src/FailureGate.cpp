#include "FailureGate.h"

#include "Commands.h"
#include "QueueOrder.h"
#include "RealOpenCL.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ksxocl {
namespace {

std::shared_mutex &turns() {
  static std::shared_mutex &mutex = *new std::shared_mutex;
  return mutex;
}
// Turns this thread holds: calls made from within a call (a callback the runtime runs
// during an enqueue, say) take none of their own.
thread_local unsigned turnsHeld = 0;
// Set on the keeper's thread while the runtime hands a failure on.
thread_local bool handingOver = false;

struct Pending {
  CommandPtr user;
  cl_int status;
};

struct Keeper {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable passed;  // a pass over the pending failures has ended
  unsigned long passesStarted = 0;
  unsigned long passesEnded = 0;  // the number of the last pass to end
  std::vector<Pending> pending;  // in the order the caller set them
  bool woken = false;
  bool stopping = false;
  bool stopped = false;
  std::once_flag started;
};

Keeper &keeper() {
  static Keeper &state = *new Keeper;
  return state;
}

using Group = std::unordered_set<Command *>;

// How long a caller that fails a user event waits for the keeper's pass.
constexpr std::chrono::milliseconds kPassWait{50};

// The pending failure a command that has not ended waits for, directly or through
// other commands; null when it waits for none (it runs, or will once what it waits
// for has ended or been set).
Command *pendingFailureAhead(const CommandPtr &command,
                             const std::unordered_map<Command *, cl_int> &pending) {
  std::vector<Command *> stack{command.get()};
  std::unordered_set<Command *> seen{command.get()};
  while (!stack.empty()) {
    Command *next = stack.back();
    stack.pop_back();
    if (next->ended())
      continue;
    if (next->user) {
      if (pending.count(next))
        return next;
      continue;
    }
    for (const CommandPtr &before : next->after)
      if (seen.insert(before.get()).second)
        stack.push_back(before.get());
  }
  return nullptr;
}

// A failure and those it must be handed on with, what they reach, and the commands
// that those wait for and that have not ended (running, or waiting in turn).
struct Reach {
  std::vector<Pending> users;
  std::vector<CommandPtr> running;  // what the failure still waits for
};

// The commands of `inFlight` (oldest first, so a command comes after what it waits
// for) that wait for the group's user events, directly or through one another. A
// command the reached ones wait for that has not ended and waits for another pending
// failure joins that failure to the group: the two are handed on together.
Reach reachOf(const Pending &first, const std::vector<Pending> &allPending,
              const std::vector<CommandPtr> &inFlight) {
  std::unordered_map<Command *, cl_int> pending;
  std::unordered_map<Command *, CommandPtr> pendingRecord;
  for (const Pending &p : allPending) {
    pending[p.user.get()] = p.status;
    pendingRecord[p.user.get()] = p.user;
  }
  Group users{first.user.get()};
  for (;;) {
    Reach reach;
    Group inGroup = users;
    std::vector<CommandPtr> reached;
    for (const CommandPtr &command : inFlight) {
      for (const CommandPtr &before : command->after)
        if (inGroup.count(before.get())) {
          inGroup.insert(command.get());
          reached.push_back(command);
          break;
        }
    }
    Command *joins = nullptr;
    std::unordered_set<Command *> looked;
    for (const CommandPtr &command : reached) {
      for (const CommandPtr &before : command->after) {
        if (inGroup.count(before.get()) || !looked.insert(before.get()).second ||
            before->ended())
          continue;
        if (pending.count(before.get())) {
          joins = before.get();
          break;
        }
        if (before->user)
          continue;  // not set yet: nothing runs behind it
        if ((joins = pendingFailureAhead(before, pending)))
          break;
        reach.running.push_back(before);
      }
      if (joins)
        break;
    }
    if (!joins) {
      for (Command *user : users)
        reach.users.push_back({pendingRecord[user], pending[user]});
      return reach;
    }
    users.insert(joins);
  }
}

std::vector<Pending> pendingNow() {
  Keeper &state = keeper();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.pending;
}

void forget(const std::vector<Pending> &handed) {
  Keeper &state = keeper();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const Pending &done : handed) {
    done.user->failing = 0;
    for (auto p = state.pending.begin(); p != state.pending.end(); ++p)
      if (p->user == done.user) {
        state.pending.erase(p);
        break;
      }
  }
}

// The runtime may not have started what runs yet: ask it to.
void flushQueuesOf(const std::vector<CommandPtr> &running) {
  std::unordered_set<cl_command_queue> flushed;
  for (const CommandPtr &command : running)
    if (command->queue && flushed.insert(command->queue).second)
      real().clFlush(command->queue);
}

// Hands on every pending failure whose reach waits for nothing that still runs.
// Returns true when a failure is left waiting.
bool handOverWhatIsReady() {
  bool waiting = false;
  std::unordered_set<Command *> looked;
  for (const Pending &failure : pendingNow()) {
    if (looked.count(failure.user.get()))
      continue;
    Reach reach;
    {
      std::unique_lock<std::mutex> lists = holdRecordLists();
      reach = reachOf(failure, pendingNow(), commandsInFlight());
    }
    for (const Pending &user : reach.users)
      looked.insert(user.user.get());
    if (!reach.running.empty()) {
      flushQueuesOf(reach.running);
      waiting = true;
      continue;
    }
    // Alone now: look again, since commands enqueued meanwhile may wait for more.
    std::unique_lock<std::shared_mutex> alone(turns());
    {
      std::unique_lock<std::mutex> lists = holdRecordLists();
      reach = reachOf(failure, pendingNow(), commandsInFlight());
    }
    if (!reach.running.empty()) {
      waiting = true;
      continue;
    }
    handingOver = true;
    for (const Pending &user : reach.users)
      real().clSetUserEventStatus(user.user->event, user.status);
    handingOver = false;
    forget(reach.users);
  }
  return waiting;
}

void keep() {
  Keeper &state = keeper();
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    if (state.stopping)
      break;
    state.woken = false;
    if (!state.pending.empty()) {
      unsigned long pass = ++state.passesStarted;
      lock.unlock();
      bool waiting = handOverWhatIsReady();
      letGoOfEnded(LetGo::Front);
      lock.lock();
      state.passesEnded = pass;
      state.passed.notify_all();
      // What a failure waits for ends without telling anyone: look again shortly.
      if (waiting && !state.woken && !state.stopping)
        state.wake.wait_for(lock, std::chrono::milliseconds(1));
      continue;
    }
    lock.unlock();
    bool held = anyCommandsHeld();
    lock.lock();
    // Commands still held: let go of those that end while the caller makes no call.
    if (held) {
      if (!state.wake.wait_for(lock, std::chrono::milliseconds(20),
                               [&] { return state.woken || state.stopping; })) {
        lock.unlock();
        letGoOfEnded(LetGo::Front);
        lock.lock();
      }
    } else {
      state.wake.wait(lock, [&] { return state.woken || state.stopping; });
    }
  }
  state.stopped = true;
  state.wake.notify_all();
}

// At exit the keeper stops before the runtime's own exit handlers run (they were
// registered before this one); pending failures are dropped with the process. A keeper
// that cannot finish its pass (another thread holds a turn for good) is left behind.
void stopKeeper() {
  Keeper &state = keeper();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.stopping = true;
  state.wake.notify_all();
  state.wake.wait_for(lock, std::chrono::seconds(1), [&] { return state.stopped; });
}

}  // namespace

EnqueueTurn::EnqueueTurn() {
  if (turnsHeld++ == 0 && !handingOver)
    lock_ = std::shared_lock<std::shared_mutex>(turns());
}

EnqueueTurn::~EnqueueTurn() {
  if (lock_.owns_lock())
    lock_.unlock();
  --turnsHeld;
}

bool EnqueueTurn::tryTake(std::shared_lock<std::shared_mutex> &turn) {
  if (handingOver)
    return false;
  if (turnsHeld > 0)
    return true;
  turn = std::shared_lock<std::shared_mutex>(turns(), std::try_to_lock);
  return turn.owns_lock();
}

cl_int failUserEvent(cl_event event, cl_int status) {
  CommandPtr user = recordOf(event);
  cl_int execution = CL_COMPLETE;
  if (!user || !user->user ||
      real().clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(execution),
                            &execution, nullptr) != CL_SUCCESS ||
      execution != CL_SUBMITTED)
    return real().clSetUserEventStatus(event, status);  // the runtime's refusal
  startKeeper();
  Keeper &state = keeper();
  std::unique_lock<std::mutex> lock(state.mutex);
  if (user->failing != 0)
    return CL_INVALID_OPERATION;  // set once already
  user->failing = status;
  state.pending.push_back({user, status});
  state.woken = true;
  state.wake.notify_all();
  // Where nothing still runs ahead, the failure is handed on before the call returns,
  // as the runtime would: the caller's thread waits for the keeper's next pass. Not
  // from within a call of this library (a callback during an enqueue or a hand-over),
  // and never for long: a callback's thread may hold what the runtime needs.
  if (turnsHeld == 0 && !handingOver) {
    unsigned long next = state.passesStarted + 1;
    state.passed.wait_for(lock, kPassWait, [&] { return state.passesEnded >= next; });
  }
  return CL_SUCCESS;
}

bool failurePending(cl_event event) {
  CommandPtr record = findRecord(event);
  return record && record->failing != 0;
}

void startKeeper() {
  std::call_once(keeper().started, [] {
    std::thread(keep).detach();
    std::atexit(stopKeeper);
  });
}

}  // namespace ksxocl
