#include "Commands.h"

#include "FailureGate.h"
#include "RealOpenCL.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace ksxocl {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<cl_event, std::weak_ptr<Command>> byHandle;
  std::deque<CommandPtr> inFlight;  // commands the stand-in enqueued, oldest first
  // One let-go at a time; the keeper holds it too while it reads the records' lists.
  std::mutex lettingGo;
  // A long list is walked whole again only once it has doubled, so that thousands of
  // commands in flight cost each call no walk over all of them.
  size_t walkAgainAt = 0;
};

// Never destroyed: the keeper and the runtime's callbacks may use it while the process
// exits.
Registry &registry() {
  static Registry &records = *new Registry;
  return records;
}

// Records at the front looked at by each call that does not walk the whole list.
constexpr size_t kFrontLook = 64;

bool droppable(Command &command) {
  if (!command.ended())
    return false;
  return std::all_of(command.after.begin(), command.after.end(),
                     [](const CommandPtr &before) { return before->ended(); });
}

}  // namespace

Command::Command(cl_event event_, cl_command_queue queue_, bool user_)
    : event(event_), queue(queue_), user(user_) {}

Command::~Command() {
  {
    Registry &records = registry();
    std::lock_guard<std::mutex> lock(records.mutex);
    auto found = records.byHandle.find(event);
    if (found != records.byHandle.end() && found->second.expired())
      records.byHandle.erase(found);
  }
  real().clReleaseEvent(event);
}

bool Command::ended() {
  if (ended_.load(std::memory_order_acquire))
    return true;
  cl_int state = CL_QUEUED;
  if (real().clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state), &state,
                            nullptr) != CL_SUCCESS ||
      state > CL_COMPLETE)
    return false;
  endStatus_.store(state, std::memory_order_relaxed);
  ended_.store(true, std::memory_order_release);
  return true;
}

cl_int Command::failure() { return ended() ? endStatus_.load(std::memory_order_relaxed) : 0; }

CommandPtr findRecord(cl_event event) {
  Registry &records = registry();
  std::lock_guard<std::mutex> lock(records.mutex);
  auto found = records.byHandle.find(event);
  return found == records.byHandle.end() ? nullptr : found->second.lock();
}

CommandPtr recordOf(cl_event event) {
  if (!event)
    return nullptr;
  if (CommandPtr known = findRecord(event))
    return known;
  if (real().clRetainEvent(event) != CL_SUCCESS)
    return nullptr;
  cl_command_type type = 0;
  cl_command_queue queue = nullptr;
  real().clGetEventInfo(event, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr);
  real().clGetEventInfo(event, CL_EVENT_COMMAND_QUEUE, sizeof(queue), &queue, nullptr);
  auto made = std::make_shared<Command>(event, queue, type == CL_COMMAND_USER);
  Registry &records = registry();
  std::lock_guard<std::mutex> lock(records.mutex);
  std::weak_ptr<Command> &slot = records.byHandle[event];
  // Another thread may have made one meanwhile; ours goes (after the lock) with its
  // reference.
  if (CommandPtr raced = slot.lock())
    return raced;
  slot = made;
  return made;
}

CommandPtr recordCommand(cl_event made, cl_command_queue queue, Ordering ordering,
                         std::vector<CommandPtr> after, bool callerKeepsEvent) {
  // The reference the runtime handed back is the stand-in's; the caller gets one more.
  if (callerKeepsEvent)
    real().clRetainEvent(made);
  auto command = std::make_shared<Command>(made, queue, false);
  command->ordering = ordering;
  command->after = std::move(after);
  {
    Registry &records = registry();
    std::lock_guard<std::mutex> lock(records.mutex);
    records.byHandle[made] = command;
    records.inFlight.push_back(command);
  }
  startKeeper();
  return command;
}

std::vector<CommandPtr> commandsInFlight() {
  Registry &records = registry();
  std::lock_guard<std::mutex> lock(records.mutex);
  return {records.inFlight.begin(), records.inFlight.end()};
}

bool anyCommandsHeld() {
  Registry &records = registry();
  std::lock_guard<std::mutex> lock(records.mutex);
  return !records.inFlight.empty();
}

std::unique_lock<std::mutex> holdRecordLists() {
  return std::unique_lock<std::mutex>(registry().lettingGo);
}

void letGoOfEnded(bool everything) {
  std::shared_lock<std::shared_mutex> turn;
  if (!EnqueueTurn::tryTake(turn))
    return;
  Registry &records = registry();
  std::unique_lock<std::mutex> alone(records.lettingGo, std::try_to_lock);
  if (!alone.owns_lock())
    return;

  // Only this walk takes records off the list, so those it looked at stay at its front.
  std::vector<CommandPtr> front;
  {
    std::lock_guard<std::mutex> lock(records.mutex);
    size_t look = std::min(records.inFlight.size(), kFrontLook);
    front.assign(records.inFlight.begin(), records.inFlight.begin() + look);
  }
  size_t ended = 0;
  while (ended < front.size() && droppable(*front[ended]))
    ++ended;

  std::vector<CommandPtr> goneAfter;  // destroyed after the lock: they release events
  std::vector<CommandPtr> gone(front.begin(), front.begin() + ended);
  size_t remaining = 0;
  bool walkAll = false;
  {
    std::lock_guard<std::mutex> lock(records.mutex);
    records.inFlight.erase(records.inFlight.begin(), records.inFlight.begin() + ended);
    remaining = records.inFlight.size();
    walkAll = everything || (remaining > kFrontLook && remaining >= records.walkAgainAt);
  }
  if (walkAll) {
    std::vector<CommandPtr> all = commandsInFlight();
    std::unordered_set<Command *> ending;
    for (const CommandPtr &command : all)
      if (droppable(*command))
        ending.insert(command.get());
    std::lock_guard<std::mutex> lock(records.mutex);
    auto firstKept = std::stable_partition(
        records.inFlight.begin(), records.inFlight.end(),
        [&](const CommandPtr &command) { return ending.count(command.get()) == 0; });
    gone.insert(gone.end(), std::make_move_iterator(firstKept),
                std::make_move_iterator(records.inFlight.end()));
    records.inFlight.erase(firstKept, records.inFlight.end());
    remaining = records.inFlight.size();
    records.walkAgainAt = std::max(2 * remaining, 2 * kFrontLook);
  }
  // What they waited for may go with them; readers of `after` hold `lettingGo`.
  for (const CommandPtr &command : gone) {
    for (CommandPtr &before : command->after)
      goneAfter.push_back(std::move(before));
    command->after.clear();
  }
}

}  // namespace ksxocl
