#include "QueueOrder.h"

#include "HandleRegistry.h"
#include "RealOpenCL.h"

#include <algorithm>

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
};

namespace {

HandleRegistry<cl_command_queue, QueueState> &queues() {
  static auto &registry = *new HandleRegistry<cl_command_queue, QueueState>;
  return registry;
}

constexpr size_t kPruneFirstAt = 64;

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

QueueTurn::~QueueTurn() = default;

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
  return waits;
}

CommandPtr QueueTurn::record(cl_event made, WaitList waits, Ordering ordering,
                             bool callerKeepsEvent) {
  CommandPtr command =
      recordCommand(made, queue_, std::move(waits.after), callerKeepsEvent);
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
      // Those that have been let go have ended and hold up nothing.
      auto gone = std::remove_if(state.sinceBarrier.begin(), state.sinceBarrier.end(),
                                 [](const CommandRef &ref) { return ref.expired(); });
      state.sinceBarrier.erase(gone, state.sinceBarrier.end());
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

void releaseQueue(cl_command_queue queue) { queues().release(queue); }

}  // namespace ksxocl
