// The rules for wait lists that hold user events (HeldCommands.h), in one place.
//
// Records. Every user event the caller makes, and every command the stand-in holds, has
// a record; a held command's caller gets a runtime user event of the stand-in's (its
// handle), which nothing in the runtime ever waits for. A record's state:
//   Pending   a user event not set yet; a command held
//   Complete  a user event set to CL_COMPLETE
//   Placed    a command given to the runtime (`runtime` is its event)
//   Failed    a user event set negative; a command a failure reached (`runtime` is the
//             marker that ends it, once placed)
//
// Holding. A command is held when its wait list holds a Pending record, or when its
// place on its queue comes after a held command: on an in-order queue any held
// command; on an out-of-order queue a held barrier, or any held command for a barrier
// or a marker without wait list. A command whose wait list holds a Failed record fails
// at once. Every other command goes to the runtime now, with Complete user events left
// out of its wait list and Placed commands' handles replaced by their runtime events.
//
// Deciding. When a user event is set, under one lock:
//   - to CL_COMPLETE: the queues of the commands waiting for it are drained;
//   - negative: the failure reaches, in call order as things stand, every held command
//     that waits for it through wait lists (also through other held commands' handles)
//     and, on an in-order queue, every command held behind one it reached (on an
//     out-of-order queue the barriers and markers of all behind it; a barrier with a
//     wait list is reached only through that list, though it stays held for its
//     place). A command enqueued after the call is not reached: it runs unless its own
//     wait list holds a failure.
//
// Draining a queue (its order lock held) takes out, in call order: each Failed command,
// which gets a marker in its place waiting for the runtime events its wait list has
// (not for what is still held: nothing runs there), and ends with its failure when the
// marker ends; and each command whose wait list is all Complete or Placed and that no
// held command ahead of it keeps back, which is given to the runtime. A placed command
// drains the queues of the commands that wait for it.
//
// Failed commands in a row on an in-order queue that wait for nothing elsewhere share
// one marker. A failed command whose end nobody can see (no event for the caller, not
// blocking) and that waits for nothing in the runtime gets no marker.
//
// Checking. Before a command is held, what the runtime would refuse at its enqueue is
// refused (EnqueueChecks.h), before anything of it is copied.
//
// Ending. A command's handle is set to its final status when its runtime event (the
// command's or the marker's) ends; then its callbacks run (those for earlier states
// follow the runtime's command once it is placed). Callbacks of user events and of held
// commands are the stand-in's, so they also run for a negative status.
//
// Locks: a queue's order lock, then `decisions()`; the runtime is called with no lock
// but a queue's order lock (and, inside it, a memory object's map lock or a placing
// kernel's lock: MapPlaces.h, PlacingKernels.h), and callbacks with none.
#include "HeldCommands.h"

#include "EnqueueChecks.h"
#include "HandleRegistry.h"
#include "OwnReferences.h"
#include "RealOpenCL.h"
#include "SplitLaunchEvents.h"
#include "WaitListCheck.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace ksxocl {
namespace {

enum class State { Pending, Complete, Placed, Failed };

struct QueueState;
struct Record;
using RecordPtr = std::shared_ptr<Record>;

struct Callback {
  void(CL_CALLBACK *notify)(cl_event, cl_int, void *);
  cl_int type;
  void *userData;
};

// One event of a held command's wait list: a record, or a runtime event it holds a
// reference of.
struct WaitEntry {
  RecordPtr record;
  cl_event runtime = nullptr;
};

struct Record {
  Record(bool user_, cl_event handle_, cl_context context_)
      : user(user_), handle(handle_), context(context_) {}
  ~Record();
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;

  const bool user;          // a caller's user event; else a command held here
  const cl_event handle;    // a runtime user event (for a command, the stand-in holds a reference)
  const cl_context context;

  // Commands only. Set before the record is published.
  std::shared_ptr<QueueState> queue;
  cl_command_queue queueHandle = nullptr;  // for queries
  cl_command_queue heldQueue = nullptr;    // a reference of the queue while held
  cl_command_type type = 0;
  Ordering ordering = Ordering::Command;
  unsigned long long place = 0;  // its place in its queue's call order
  cl_ulong queuedAt = 0;         // when it was enqueued, on the runtime's device clock
  KeptCall call;                 // until placed
  // Its end can be seen: the caller has its event, or waits for it. Else a failure
  // reaching it needs no marker of its own unless it waits for runtime work that what
  // follows it must not overtake. (One that runs is still
  // given to the runtime with an event: without, the runtime's later enqueues slow down.)
  bool watched = true;
  std::vector<WaitEntry> waits;  // read and cleared under its queue's order lock

  // Under decisions().
  State state = State::Pending;
  cl_int failure = 0;
  bool leaving = false;  // taken out of its queue by a drain, not placed yet
  bool settled = false;  // through the runtime: placed, failed with its marker placed, or refused
  cl_event runtime = nullptr;
  std::vector<std::weak_ptr<Record>> dependents;  // held commands waiting for it
  bool ended = false;
  cl_int endStatus = CL_COMPLETE;
  std::vector<Callback> callbacks;
};

struct QueueState {
  std::mutex order;  // one enqueue or drain of the queue at a time
  cl_context context = nullptr;
  cl_device_id device = nullptr;
  bool inOrder = true;
  // Under `order` and decisions() to change, either to read: held commands in call order.
  std::deque<RecordPtr> held;
  unsigned long long nextPlace = 0;
  size_t heldBarriers = 0;
};

std::mutex &decisions() {
  static std::mutex &mutex = *new std::mutex;
  return mutex;
}

// Woken when a command is placed or fails (for calls that wait for that).
std::condition_variable &placements() {
  static std::condition_variable &condition = *new std::condition_variable;
  return condition;
}

HandleRegistry<cl_event, Record> &records() {
  static auto &registry = *new HandleRegistry<cl_event, Record>;
  return registry;
}
// How many handles `records()` holds: with none, no wait list is looked up.
std::atomic<size_t> recordsHeld{0};

HandleRegistry<cl_command_queue, QueueState> &queues() {
  static auto &registry = *new HandleRegistry<cl_command_queue, QueueState>;
  return registry;
}

Record::~Record() {
  for (WaitEntry &wait : waits)
    if (wait.runtime)
      real().clReleaseEvent(wait.runtime);
  if (runtime) {
    releaseSplitLaunch(runtime);  // a held split launch's pieces, if it was one
    real().clReleaseEvent(runtime);
  }
  if (heldQueue)
    real().clReleaseCommandQueue(heldQueue);
  if (!user) {
    real().clReleaseEvent(handle);
    dropOwnReference(context);
  }
}

RecordPtr findRecord(cl_event event) {
  if (!event || recordsHeld.load(std::memory_order_acquire) == 0)
    return nullptr;
  return records().find(event);
}

void publish(cl_event handle, RecordPtr record) {
  records().remember(handle, std::move(record));
  recordsHeld.fetch_add(1, std::memory_order_release);
}

// What a wait list means now (under decisions()).
struct Reading {
  cl_int failure = 0;                 // a Failed event's status
  bool pending = false;               // a Pending event
  std::vector<cl_event> runtime;      // the wait list for the runtime
  bool otherContext = false;
};

Reading read(const std::vector<WaitEntry> &waits, cl_context context) {
  Reading reading;
  for (const WaitEntry &wait : waits) {
    if (!wait.record) {
      reading.runtime.push_back(wait.runtime);
      continue;
    }
    const Record &record = *wait.record;
    if (record.context != context)
      reading.otherContext = true;
    switch (record.state) {
    case State::Pending:
      reading.pending = true;
      break;
    case State::Complete:
      break;
    case State::Placed:
      reading.runtime.push_back(record.runtime);
      break;
    case State::Failed:
      reading.failure = record.failure;
      break;
    }
  }
  return reading;
}

// Whether every later command of an out-of-order queue waits for a command.
bool holdsBackLater(Ordering ordering) {
  return ordering == Ordering::Barrier || ordering == Ordering::BarrierOfList;
}

// Whether a new command with `ordering` comes after a held command of the queue.
bool keptBackByQueue(const QueueState &queue, Ordering ordering) {
  if (queue.held.empty())
    return false;
  if (queue.inOrder || ordering != Ordering::Command)
    return true;
  return queue.heldBarriers > 0;
}

void addHeld(QueueState &queue, const RecordPtr &command) {
  command->place = queue.nextPlace++;
  if (holdsBackLater(command->ordering))
    ++queue.heldBarriers;
  queue.held.push_back(command);
}

std::deque<RecordPtr>::iterator takeOut(QueueState &queue, std::deque<RecordPtr>::iterator at) {
  if (holdsBackLater((*at)->ordering))
    --queue.heldBarriers;
  (*at)->leaving = true;
  return queue.held.erase(at);
}

// The held commands a failure of `failed` reaches (under decisions()): those waiting
// for it and, transitively, for those; and those behind them on their queues. Each is
// marked Failed; their queues are added to `touched`.
void reach(Record &failed, std::vector<std::shared_ptr<QueueState>> &touched) {
  std::vector<RecordPtr> stack;
  auto pushDependents = [&](Record &record) {
    for (const std::weak_ptr<Record> &dependent : record.dependents)
      if (RecordPtr command = dependent.lock())
        stack.push_back(std::move(command));
  };
  // Per queue, the earliest place from which every later command has been reached.
  std::unordered_map<QueueState *, unsigned long long> reachedFrom;
  pushDependents(failed);
  while (!stack.empty()) {
    RecordPtr command = std::move(stack.back());
    stack.pop_back();
    if (command->state != State::Pending || command->leaving)
      continue;
    command->state = State::Failed;
    command->failure = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
    QueueState &queue = *command->queue;
    if (std::find(touched.begin(), touched.end(), command->queue) == touched.end())
      touched.push_back(command->queue);
    pushDependents(*command);

    auto behind = std::upper_bound(
        queue.held.begin(), queue.held.end(), command->place,
        [](unsigned long long place, const RecordPtr &held) { return place < held->place; });
    if (queue.inOrder || holdsBackLater(command->ordering)) {
      auto found = reachedFrom.find(&queue);
      unsigned long long until =
          found == reachedFrom.end() ? ~0ULL : found->second;  // already reached from there
      if (command->place >= until)
        continue;
      for (auto at = behind; at != queue.held.end() && (*at)->place < until; ++at)
        stack.push_back(*at);
      reachedFrom[&queue] = command->place;
    } else {
      // Out of order: the markers of all and barriers without wait list behind it wait
      // for it; what comes after the first such barrier waits for that barrier. A
      // barrier with a wait list waits for that list alone.
      for (auto at = behind; at != queue.held.end(); ++at) {
        if ((*at)->ordering == Ordering::Command || (*at)->ordering == Ordering::BarrierOfList)
          continue;
        stack.push_back(*at);
        if ((*at)->ordering == Ordering::Barrier)
          break;
      }
    }
  }
}

// What a drain did that is finished outside the queue's order lock.
struct Drained {
  std::vector<RecordPtr> watch;  // placed: ends with its runtime event
  std::vector<RecordPtr> endNow;  // failed without a marker
  std::vector<std::shared_ptr<QueueState>> next;  // queues whose commands may now be placed
};

struct Placement {
  RecordPtr command;
  bool fails;
  std::vector<cl_event> runtimeWaits;
  cl_event sharedMarker = nullptr;  // a failed command's: the marker of the one before it
};

const cl_event *listOf(const std::vector<cl_event> &events) {
  return events.empty() ? nullptr : events.data();
}

void place(Placement &placement, Drained &drained) {
  Record &command = *placement.command;
  cl_event made = nullptr;
  cl_int status;
  const auto count = static_cast<cl_uint>(placement.runtimeWaits.size());
  checkWaitList(count, listOf(placement.runtimeWaits));
  // A failed command that nobody can see end, and that waits for nothing in the
  // runtime, needs no marker: the queue's own order already keeps what follows it after
  // what came before. One that waits for runtime work keeps its marker, so that what
  // follows it on an in-order queue does not overtake that work.
  const bool noMarker = placement.fails && !command.watched && count == 0;
  if (noMarker)
    status = CL_SUCCESS;
  else if (placement.sharedMarker)
    status = real().clRetainEvent(made = placement.sharedMarker);
  else if (placement.fails)
    status = real().clEnqueueMarkerWithWaitList(command.heldQueue, count,
                                                listOf(placement.runtimeWaits), &made);
  else
    status = command.call(count, listOf(placement.runtimeWaits), &made);
  KeptCall done = std::move(command.call);  // its arguments go after the lock
  std::vector<WaitEntry> waits = std::move(command.waits);
  cl_command_queue heldQueue = command.heldQueue;  // the runtime's event holds it now
  command.heldQueue = nullptr;
  {
    std::lock_guard<std::mutex> lock(decisions());
    command.leaving = false;
    command.settled = true;
    if (status == CL_SUCCESS && noMarker) {
      drained.endNow.push_back(placement.command);  // its handle is set, or the runtime keeps it
    } else if (status != CL_SUCCESS || !made) {
      // The runtime refused it: it fails with the runtime's word, and so does what
      // waits for it.
      if (!placement.fails) {
        command.state = State::Failed;
        command.failure = status != CL_SUCCESS ? status : CL_OUT_OF_RESOURCES;
        reach(command, drained.next);
      }
      drained.endNow.push_back(placement.command);
    } else {
      command.runtime = made;
      if (!placement.fails)
        command.state = State::Placed;
      drained.watch.push_back(placement.command);
    }
    // What waits for it may go now: to the runtime, or its marker after this one.
    for (const std::weak_ptr<Record> &dependent : command.dependents)
      if (RecordPtr waiting = dependent.lock())
        if (std::find(drained.next.begin(), drained.next.end(), waiting->queue) ==
            drained.next.end())
          drained.next.push_back(waiting->queue);
    command.dependents.clear();
  }
  placements().notify_all();
  for (WaitEntry &wait : waits)
    if (wait.runtime)
      real().clReleaseEvent(wait.runtime);
  real().clReleaseCommandQueue(heldQueue);
}

// Takes out of the queue what can go to the runtime now, in call order, in one pass:
// each is placed before the next is looked at, so a command waiting for the one before
// it follows it at once (its order lock held). A command just held changes nothing
// ahead of it: only it is looked at then.
void drainLocked(QueueState &queue, cl_command_queue handle, Drained &drained,
                 bool newestOnly = false) {
  std::unique_lock<std::mutex> lock(decisions());
  bool anyAhead = false, barrierAhead = false, placedAny = false;
  cl_event lastFailMarker = nullptr;  // of the command placed just before, still referenced
  auto at = queue.held.begin();
  if (newestOnly && !queue.held.empty()) {
    at = std::prev(queue.held.end());
    anyAhead = queue.held.size() > 1;
    barrierAhead = queue.heldBarriers > (holdsBackLater((*at)->ordering) ? 1u : 0u);
  }
  // Only the holder of the order lock changes the queue's list, so `at` stays valid
  // while the decisions are let go for the runtime.
  while (at != queue.held.end()) {
    Record &command = **at;
    Placement placement{*at, false, {}};
    bool goes = false;
    if (command.state == State::Failed) {
      // In its place now, after the runtime commands of its wait list; a command held
      // for a user event not set yet runs nothing, and does not hold it up, but one
      // being placed, or failed and not placed yet, will be in the runtime.
      placement.fails = true;
      goes = true;
      for (const WaitEntry &wait : command.waits) {
        if (!wait.record) {
          placement.runtimeWaits.push_back(wait.runtime);
          continue;
        }
        const Record &before = *wait.record;
        if (before.user)
          continue;
        if (before.settled) {
          if (before.runtime)
            placement.runtimeWaits.push_back(before.runtime);
        } else if (before.state == State::Failed || before.leaving) {
          goes = false;
        }
      }
    } else {
      bool mayPass = queue.inOrder || command.ordering != Ordering::Command ? !anyAhead
                                                                            : !barrierAhead;
      Reading reading = read(command.waits, queue.context);
      goes = mayPass && !reading.pending && !reading.failure;
      placement.runtimeWaits = std::move(reading.runtime);
    }
    if (!goes) {
      lastFailMarker = nullptr;
      anyAhead = true;
      barrierAhead = barrierAhead || holdsBackLater(command.ordering);
      ++at;
      continue;
    }
    // On an in-order queue, failed commands in a row that wait for nothing elsewhere end
    // with one marker: it waits for all before them, as each of theirs would.
    if (placement.fails && placement.runtimeWaits.empty() && queue.inOrder)
      placement.sharedMarker = lastFailMarker;
    at = takeOut(queue, at);
    lock.unlock();
    place(placement, drained);
    placedAny = true;
    lock.lock();
    lastFailMarker = placement.fails && placement.runtimeWaits.empty() && queue.inOrder &&
                             placement.command->settled
                         ? placement.command->runtime
                         : nullptr;
  }
  lock.unlock();
  if (placedAny)
    real().clFlush(handle);
}

// A caller's CL_SUBMITTED or CL_RUNNING callback of a placed command, called by the
// runtime when its command reaches that state, with the command's handle.
struct Forwarded {
  RecordPtr command;
  Callback callback;
};

void CL_CALLBACK forwardState(cl_event, cl_int status, void *data) {
  std::unique_ptr<Forwarded> forwarded(static_cast<Forwarded *>(data));
  forwarded->callback.notify(forwarded->command->handle, status,
                             forwarded->callback.userData);
}

// Gives the runtime event of a placed command the callbacks for states before its end;
// false when the runtime takes none (they then run at the end).
bool forwardToRuntime(const RecordPtr &command, cl_event runtime, const Callback &callback) {
  auto *data = new Forwarded{command, callback};
  if (real().clSetEventCallback(runtime, callback.type, forwardState, data) == CL_SUCCESS)
    return true;
  delete data;
  return false;
}

void endRecord(const RecordPtr &record, cl_int status);

void CL_CALLBACK runtimeEnded(cl_event, cl_int status, void *data) {
  std::unique_ptr<RecordPtr> record(static_cast<RecordPtr *>(data));
  cl_int final;
  {
    std::lock_guard<std::mutex> lock(decisions());
    final = (*record)->state == State::Failed ? (*record)->failure
                                              : (status < 0 ? status : CL_COMPLETE);
  }
  endRecord(*record, final);
}

// Finishes drains outside every lock: watches what was placed, ends what failed at
// once, and drains the queues whose commands may now go, one queue at a time.
void finishDrains(Drained drained) {
  for (;;) {
    for (const RecordPtr &placed : drained.watch) {
      // Callbacks for earlier states of a command that runs follow the runtime's command.
      std::vector<Callback> early;
      {
        std::lock_guard<std::mutex> lock(decisions());
        if (placed->state == State::Placed) {
          auto later = std::stable_partition(
              placed->callbacks.begin(), placed->callbacks.end(),
              [](const Callback &callback) { return callback.type == CL_COMPLETE; });
          early.assign(later, placed->callbacks.end());
          placed->callbacks.erase(later, placed->callbacks.end());
        }
      }
      for (const Callback &callback : early)
        if (!forwardToRuntime(placed, placed->runtime, callback)) {
          std::lock_guard<std::mutex> lock(decisions());
          placed->callbacks.push_back(callback);
        }
      auto *data = new RecordPtr(placed);
      if (real().clSetEventCallback(placed->runtime, CL_COMPLETE, runtimeEnded, data) !=
          CL_SUCCESS) {
        delete data;
        endRecord(placed, placed->state == State::Failed ? placed->failure : CL_COMPLETE);
      }
    }
    for (const RecordPtr &failed : drained.endNow)
      endRecord(failed, failed->failure);
    if (drained.next.empty())
      return;
    std::vector<std::shared_ptr<QueueState>> queuesNext = std::move(drained.next);
    drained = Drained{};
    for (const std::shared_ptr<QueueState> &queue : queuesNext) {
      std::unique_lock<std::mutex> order(queue->order);
      cl_command_queue handle = nullptr;
      {
        std::lock_guard<std::mutex> lock(decisions());
        if (!queue->held.empty())
          handle = queue->held.front()->heldQueue;
      }
      if (handle)
        drainLocked(*queue, handle, drained);
    }
  }
}

void runCallbacks(cl_event handle, std::vector<Callback> callbacks, cl_int status) {
  // Those of earlier states first, as the states come.
  std::stable_partition(callbacks.begin(), callbacks.end(), [](const Callback &callback) {
    return callback.type != CL_COMPLETE;
  });
  for (const Callback &callback : callbacks)
    callback.notify(handle, status < 0 ? status : callback.type, callback.userData);
}

void endRecord(const RecordPtr &record, cl_int status) {
  std::vector<Callback> callbacks;
  {
    std::lock_guard<std::mutex> lock(decisions());
    record->ended = true;
    record->endStatus = status;
    callbacks.swap(record->callbacks);
  }
  // Nothing in the runtime waits for the handle: this only wakes the caller's waits.
  real().clSetUserEventStatus(record->handle, status);
  placements().notify_all();
  runCallbacks(record->handle, std::move(callbacks), status);
}

// Now, on the clock of the runtime's profiling times: its device timer, or where it has
// none (PoCL's CPU device), the raw monotonic clock its times are taken from.
cl_ulong runtimeClock(cl_device_id device) {
  cl_ulong deviceTime = 0, hostTime = 0;
  if (real().clGetDeviceAndHostTimer(device, &deviceTime, &hostTime) == CL_SUCCESS)
    return deviceTime;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<cl_ulong>(now.tv_sec) * 1000000000ull + static_cast<cl_ulong>(now.tv_nsec);
}

// The stand-in's record of a command about to be held, with its handle (null if the
// runtime makes no user event).
RecordPtr newCommand(const EnqueueRequest &request, const std::shared_ptr<QueueState> &queue,
                     KeptCall call, cl_int &status) {
  cl_event handle = real().clCreateUserEvent(queue->context, &status);
  if (!handle)
    return nullptr;
  addOwnReference(queue->context);  // the handle holds it, as a user event
  auto command = std::make_shared<Record>(false, handle, queue->context);
  command->queue = queue;
  command->queueHandle = request.queue;
  real().clRetainCommandQueue(request.queue);
  command->heldQueue = request.queue;
  command->type = request.type;
  command->ordering = request.ordering;
  command->queuedAt = runtimeClock(queue->device);
  command->call = std::move(call);
  command->watched = request.event || request.blocking || request.returnsPlaced;
  return command;
}

cl_int waitForHandle(cl_event handle) {
  cl_int status = real().clWaitForEvents(1, &handle);
  return status == CL_SUCCESS ? CL_SUCCESS : CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
}

// Runs a command now, with the runtime's wait list; blocking commands are waited for
// after the queue's order lock.
cl_int runNow(const EnqueueRequest &request, RuntimeCall now, cl_uint count,
              const cl_event *waits, std::unique_lock<std::mutex> &order) {
  if (!request.blocking)
    return now(count, waits, request.event);
  cl_event made = nullptr;
  cl_int status = now(count, waits, &made);
  if (order.owns_lock())
    order.unlock();
  if (status != CL_SUCCESS)
    return status;
  status = real().clWaitForEvents(1, &made);
  if (request.event)
    *request.event = made;
  else
    real().clReleaseEvent(made);
  return status;
}

}  // namespace

cl_int enqueueCommand(const EnqueueRequest &request, FunctionRef<cl_int()> check,
                      RuntimeCall now, FunctionRef<KeptCall()> keep) {
  std::shared_ptr<QueueState> queue = queues().find(request.queue);
  if (!queue) {
    std::unique_lock<std::mutex> none;
    return runNow(request, now, request.count, request.list, none);  // the runtime refuses
  }
  // The runtime lets a launch with such a list through, and it would overtake held work.
  if ((request.count == 0) != (request.list == nullptr))
    return CL_INVALID_EVENT_WAIT_LIST;
  std::vector<WaitEntry> waits;
  bool decided = true;  // no event of the wait list is one the stand-in decides
  if (recordsHeld.load(std::memory_order_acquire) != 0) {
    waits.reserve(request.count);
    for (cl_uint i = 0; i < request.count; ++i) {
      RecordPtr record = findRecord(request.list[i]);
      decided = decided && !record;
      cl_event runtime = record ? nullptr : request.list[i];
      waits.push_back({std::move(record), runtime});
    }
  }
  std::unique_lock<std::mutex> order(queue->order);
  if (decided && queue->held.empty()) {
    checkWaitList(request.count, request.list);
    return runNow(request, now, request.count, request.list, order);
  }
  if (waits.empty())
    for (cl_uint i = 0; i < request.count; ++i)
      waits.push_back({nullptr, request.list[i]});

  RecordPtr command;
  for (;;) {
    Reading reading;
    bool hold;
    {
      std::lock_guard<std::mutex> lock(decisions());
      reading = read(waits, queue->context);
      if (reading.otherContext)
        return CL_INVALID_CONTEXT;
      hold = reading.failure || reading.pending ||
             keptBackByQueue(*queue, request.ordering);
      if (hold && command) {
        command->waits = std::move(waits);
        if (reading.failure) {
          command->state = State::Failed;
          command->failure = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
        }
        // Drained again when what it waits for is decided or reaches the runtime.
        for (const WaitEntry &wait : command->waits)
          if (wait.record && !wait.record->settled &&
              (!wait.record->user || wait.record->state == State::Pending))
            wait.record->dependents.push_back(command);
        addHeld(*queue, command);
        break;
      }
    }
    if (!hold) {
      // Never undecided, or decided meanwhile: the command goes now.
      if (command)
        for (WaitEntry &wait : waits)
          if (wait.runtime)
            real().clReleaseEvent(wait.runtime);
      command.reset();
      checkWaitList(static_cast<cl_uint>(reading.runtime.size()), listOf(reading.runtime));
      return runNow(request, now, static_cast<cl_uint>(reading.runtime.size()),
                    listOf(reading.runtime), order);
    }
    // What the runtime would refuse is refused now, before anything is copied.
    if (cl_int refused = checks::waitListEntries(request.queue, request.count, request.list))
      return refused;
    if (cl_int refused = check())
      return refused;
    KeptCall call;
    try {
      call = keep();
    } catch (const std::bad_alloc &) {
      return CL_OUT_OF_HOST_MEMORY;
    }
    if (!call)
      return CL_OUT_OF_RESOURCES;
    cl_int status = CL_SUCCESS;
    command = newCommand(request, queue, std::move(call), status);
    if (!command)
      return status != CL_SUCCESS ? status : CL_OUT_OF_HOST_MEMORY;
    // The runtime events of the wait list are the command's to hold from now on.
    for (WaitEntry &wait : waits)
      if (wait.runtime)
        real().clRetainEvent(wait.runtime);
  }

  Drained drained;
  drainLocked(*queue, request.queue, drained, true);
  order.unlock();
  if (request.event) {
    real().clRetainEvent(command->handle);
    publish(command->handle, command);
    *request.event = command->handle;
  }
  finishDrains(std::move(drained));
  if (request.returnsPlaced) {
    std::unique_lock<std::mutex> lock(decisions());
    placements().wait(lock, [&] {
      return command->state == State::Placed || command->state == State::Failed;
    });
    if (command->state == State::Failed && !request.blocking)
      return CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;
  }
  return request.blocking ? waitForHandle(command->handle) : CL_SUCCESS;
}

cl_event createUserEvent(cl_context context, cl_int *errcode_ret) {
  cl_event event = real().clCreateUserEvent(context, errcode_ret);
  if (event)
    publish(event, std::make_shared<Record>(true, event, context));
  return event;
}

cl_int setUserEventStatus(cl_event event, cl_int status) {
  RecordPtr record = findRecord(event);
  if (!record)
    return real().clSetUserEventStatus(event, status);  // the runtime judges the handle
  if (!record->user)
    return CL_INVALID_EVENT;  // a command's
  if (status > CL_COMPLETE)
    return CL_INVALID_VALUE;
  Drained drained;
  std::vector<Callback> callbacks;
  {
    std::lock_guard<std::mutex> lock(decisions());
    if (record->state != State::Pending)
      return CL_INVALID_OPERATION;  // set once already
    if (status == CL_COMPLETE) {
      record->state = State::Complete;
      for (const std::weak_ptr<Record> &dependent : record->dependents)
        if (RecordPtr waiting = dependent.lock())
          if (std::find(drained.next.begin(), drained.next.end(), waiting->queue) ==
              drained.next.end())
            drained.next.push_back(waiting->queue);
    } else {
      record->state = State::Failed;
      record->failure = status;
      reach(*record, drained.next);
    }
    record->dependents.clear();
    record->ended = true;
    record->endStatus = status;
    callbacks.swap(record->callbacks);
  }
  // Nothing in the runtime waits for a user event: this only wakes the caller's waits.
  real().clSetUserEventStatus(event, status);
  finishDrains(std::move(drained));
  runCallbacks(event, std::move(callbacks), status);
  return CL_SUCCESS;
}

void retainEvent(cl_event event) {
  if (findRecord(event))
    records().retain(event);
}

void releaseEvent(cl_event event) {
  if (recordsHeld.load(std::memory_order_acquire) == 0)
    return;
  HandleRegistry<cl_event, Record>::Released released = records().release(event);
  if (released.dropped)
    recordsHeld.fetch_sub(1, std::memory_order_release);
}

bool answerEventInfo(cl_event event, cl_event_info name, size_t size, void *value,
                     size_t *size_ret, cl_int &status) {
  RecordPtr record = findRecord(event);
  if (!record)
    return false;
  // The runtime judges the handle, the name and the size first.
  status = real().clGetEventInfo(event, name, size, value, size_ret);
  if (status != CL_SUCCESS || !value)
    return true;
  switch (name) {
  case CL_EVENT_COMMAND_EXECUTION_STATUS: {
    cl_int execution;
    cl_event runtime = nullptr;
    {
      std::lock_guard<std::mutex> lock(decisions());
      if (record->ended)
        execution = record->endStatus;
      else if (record->user)
        execution = record->state == State::Pending ? CL_SUBMITTED : record->failure;
      else if (record->state == State::Pending)
        execution = CL_QUEUED;
      else {
        execution = CL_SUBMITTED;
        runtime = record->runtime;
      }
    }
    if (runtime) {
      // Placed: the runtime's status, which reads the end before the handle is set.
      cl_int ran = CL_SUBMITTED;
      real().clGetEventInfo(runtime, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(ran), &ran,
                            nullptr);
      std::lock_guard<std::mutex> lock(decisions());
      execution = record->state == State::Failed ? (ran <= CL_COMPLETE ? record->failure : ran)
                                                 : ran;
    }
    *static_cast<cl_int *>(value) = execution;
    break;
  }
  case CL_EVENT_COMMAND_TYPE:
    if (!record->user)
      *static_cast<cl_command_type *>(value) = record->type;
    break;
  case CL_EVENT_COMMAND_QUEUE:
    if (!record->user)
      *static_cast<cl_command_queue *>(value) = record->queueHandle;
    break;
  case CL_EVENT_REFERENCE_COUNT:
    if (!record->user)
      --*static_cast<cl_uint *>(value);  // the stand-in's own reference
    break;
  default:
    break;
  }
  return true;
}

cl_event profiledEvent(cl_event event) {
  RecordPtr record = findRecord(event);
  if (!record || record->user)
    return event;
  std::lock_guard<std::mutex> lock(decisions());
  return record->state == State::Placed ? record->runtime : nullptr;
}

bool enqueuedAt(cl_event event, cl_ulong &time) {
  RecordPtr record = findRecord(event);
  if (!record || record->user || record->queuedAt == 0)
    return false;
  time = record->queuedAt;
  return true;
}

cl_int setEventCallback(cl_event event, cl_int type,
                        void(CL_CALLBACK *notify)(cl_event, cl_int, void *), void *user_data) {
  RecordPtr record = findRecord(event);
  if (!record)
    return real().clSetEventCallback(event, type, notify, user_data);
  if (!notify || (type != CL_SUBMITTED && type != CL_RUNNING && type != CL_COMPLETE))
    return CL_INVALID_VALUE;
  cl_int status;
  cl_event runtime = nullptr;
  {
    std::lock_guard<std::mutex> lock(decisions());
    if (!record->ended) {
      if (record->user && type == CL_SUBMITTED) {
        status = CL_SUBMITTED;  // a user event is submitted from its creation
      } else if (!record->user && type != CL_COMPLETE && record->state == State::Placed &&
                 record->settled) {
        runtime = record->runtime;
      } else {
        record->callbacks.push_back({notify, type, user_data});
        return CL_SUCCESS;
      }
    } else {
      status = record->endStatus;
    }
  }
  if (runtime) {
    if (forwardToRuntime(record, runtime, {notify, type, user_data}))
      return CL_SUCCESS;
    std::lock_guard<std::mutex> lock(decisions());
    if (!record->ended) {  // runs at the end
      record->callbacks.push_back({notify, type, user_data});
      return CL_SUCCESS;
    }
    status = record->endStatus;
  }
  notify(event, status < 0 ? status : type, user_data);
  return CL_SUCCESS;
}

cl_int finishQueue(cl_command_queue queue) {
  std::vector<cl_event> held;
  if (std::shared_ptr<QueueState> state = queues().find(queue)) {
    std::lock_guard<std::mutex> order(state->order);
    std::lock_guard<std::mutex> lock(decisions());
    for (const RecordPtr &command : state->held) {
      real().clRetainEvent(command->handle);
      held.push_back(command->handle);
    }
  }
  // Held commands end through their handles; what they wait for is the caller's to set.
  if (!held.empty()) {
    real().clWaitForEvents(static_cast<cl_uint>(held.size()), held.data());
    for (cl_event handle : held)
      real().clReleaseEvent(handle);
  }
  return real().clFinish(queue);
}

void rememberQueue(cl_command_queue queue) {
  cl_command_queue_properties properties = 0;
  if (real().clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(properties),
                                   &properties, nullptr) != CL_SUCCESS)
    return;
  auto state = std::make_shared<QueueState>();
  real().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(state->context),
                               &state->context, nullptr);
  real().clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof(state->device), &state->device,
                               nullptr);
  state->inOrder = (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0;
  queues().remember(queue, std::move(state));
}

void retainQueue(cl_command_queue queue) { queues().retain(queue); }

void releaseQueue(cl_command_queue queue) { queues().release(queue); }

}  // namespace ksxocl
