#include "QueueOrder.h"

#include "HandleRegistry.h"
#include "RealOpenCL.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ksxocl {

// Weak references: a command that has been let go (Commands.h) has ended, and then
// holds up nothing; the queue's state keeps no event, nor the queue, alive.
using CommandRef = std::weak_ptr<Command>;

struct QueueState {
  std::mutex mutex;
  cl_context context = nullptr;
  bool inOrder = true;
  // In order: the last command. Out of order: the last barrier.
  CommandRef last;
  // Out of order: the commands since the last barrier, which a marker without wait list
  // and a barrier wait for; those that have ended are dropped now and then.
  std::vector<CommandRef> sinceBarrier;
  size_t pruneAt = 0;
  // Commands ahead of one that a failure reached, not ended when it was handed on: the
  // queue's next commands wait for them too.
  std::vector<CommandRef> alsoWait;
};

namespace {

HandleRegistry<cl_command_queue, QueueState> &queues() {
  static auto &registry = *new HandleRegistry<cl_command_queue, QueueState>;
  return registry;
}

constexpr size_t kPruneFirstAt = 64;

// The commands of `refs` that have not ended, appended to `alive`; the rest are
// dropped from `refs`.
void keepRunning(std::vector<CommandRef> &refs, std::vector<CommandPtr> &alive) {
  std::vector<CommandRef> kept;
  for (const CommandRef &ref : refs)
    if (CommandPtr command = ref.lock()) {
      if (!command->ended()) {
        kept.push_back(ref);
        alive.push_back(std::move(command));
      }
    }
  refs.swap(kept);
}

// A user event of the stand-in's, recorded (null if the runtime makes none).
CommandPtr failedStandIn(cl_context context) {
  cl_int status = CL_SUCCESS;
  cl_event user = real().clCreateUserEvent(context, &status);
  if (!user)
    return nullptr;
  CommandPtr record = recordOf(user);
  real().clReleaseEvent(user);  // the record holds its own reference
  return record;
}

}  // namespace

QueueTurn::QueueTurn(cl_command_queue queue) : queue_(queue), state_(queues().find(queue)) {
  if (state_)
    order_ = std::unique_lock<std::mutex>(state_->mutex);
}

QueueTurn::~QueueTurn() {
  if (order_.owns_lock())
    order_.unlock();
  released_.clear();  // may be the last references of events: outside the queue's order
}

WaitList QueueTurn::waitList(cl_uint count, const cl_event *list, Ordering ordering) {
  WaitList waits;
  if (list && count)
    waits.events.assign(list, list + count);
  QueueState &state = *state_;
  for (cl_event &event : waits.events) {
    CommandPtr record = recordOf(event);
    if (!record)
      continue;  // the runtime refuses the handle
    if (cl_int failure = record->failure())
      if (CommandPtr standIn = failedStandIn(state.context)) {
        waits.standIns.push_back({standIn, failure});
        event = standIn->event;
        record = std::move(standIn);
      }
    waits.after.push_back(std::move(record));
  }
  if (CommandPtr last = state.last.lock())
    waits.after.push_back(std::move(last));
  if (!state.inOrder &&
      (ordering == Ordering::MarkerOfAll || (ordering == Ordering::Barrier && count == 0)))
    for (const CommandRef &ref : state.sinceBarrier)
      if (CommandPtr command = ref.lock())
        waits.after.push_back(std::move(command));
  if (!state.alsoWait.empty()) {
    std::vector<CommandPtr> ahead;
    keepRunning(state.alsoWait, ahead);
    for (CommandPtr &command : ahead) {
      waits.events.push_back(command->event);
      waits.after.push_back(std::move(command));
    }
  }
  return waits;
}

CommandPtr QueueTurn::record(cl_event made, WaitList waits, Ordering ordering,
                             bool callerKeepsEvent) {
  CommandPtr command =
      recordCommand(made, queue_, ordering, std::move(waits.after), callerKeepsEvent);
  for (const WaitList::StandIn &standIn : waits.standIns)
    failUserEvent(standIn.user->event, standIn.status);
  QueueState &state = *state_;
  if (state.inOrder || ordering == Ordering::Barrier) {
    state.last = command;
    if (!state.inOrder)
      state.sinceBarrier.clear();
  } else {
    state.sinceBarrier.push_back(command);
    if (state.sinceBarrier.size() >= std::max(state.pruneAt, kPruneFirstAt)) {
      keepRunning(state.sinceBarrier, released_);
      state.pruneAt = 2 * state.sinceBarrier.size();
    }
  }
  return command;
}

cl_int waitForCommand(cl_event event) { return real().clWaitForEvents(1, &event); }

void rememberQueue(cl_command_queue queue) {
  cl_command_queue_properties properties = 0;
  if (real().clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(properties),
                                   &properties, nullptr) != CL_SUCCESS)
    return;
  auto state = std::make_shared<QueueState>();
  real().clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(state->context),
                               &state->context, nullptr);
  state->inOrder = (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0;
  queues().remember(queue, std::move(state));
}

void retainQueue(cl_command_queue queue) { queues().retain(queue); }

void releaseQueue(cl_command_queue queue) {
  queues().release(queue);
}

void keepOrderAfterFailure(const std::vector<CommandPtr> &failed,
                           const std::vector<CommandPtr> &inFlight) {
  std::unordered_set<Command *> reached;
  for (const CommandPtr &command : failed)
    reached.insert(command.get());
  std::unordered_map<cl_command_queue, std::vector<CommandPtr>> ahead;  // per queue
  for (const CommandPtr &command : inFlight) {
    if (!command->queue)
      continue;
    if (!reached.count(command.get())) {
      if (!command->ended())
        ahead[command->queue].push_back(command);
      continue;
    }
    // A failed command that later commands of its queue wait for: what has not ended
    // ahead of it must still hold those up.
    std::shared_ptr<QueueState> state = queues().find(command->queue);
    if (!state || (!state->inOrder && command->ordering != Ordering::Barrier))
      continue;
    std::vector<CommandPtr> &waiting = ahead[command->queue];
    if (waiting.empty())
      continue;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->alsoWait.insert(state->alsoWait.end(), waiting.begin(), waiting.end());
    waiting.clear();  // once per queue
  }
}

}  // namespace ksxocl
