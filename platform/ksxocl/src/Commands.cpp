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

// A list shorter than this is never walked whole but when asked.
constexpr size_t kShortList = 64;
// One call in this many looks at the list at all, unless asked to walk it whole.
constexpr unsigned kLookEvery = 8;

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

CommandPtr recordCommand(cl_event made, cl_command_queue queue, std::vector<CommandPtr> after,
                         bool callerKeepsEvent) {
  // The reference the runtime handed back is the stand-in's; the caller gets one more.
  if (callerKeepsEvent)
    real().clRetainEvent(made);
  auto command = std::make_shared<Command>(made, queue, false);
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

void letGoOfEnded(LetGo how) {
  // Most calls come from enqueues, which end nothing: look every so many calls only.
  static std::atomic<unsigned> calls{0};
  if (how == LetGo::Sometimes && calls.fetch_add(1, std::memory_order_relaxed) % kLookEvery != 0)
    return;
  const bool everything = how == LetGo::Everything;
  std::shared_lock<std::shared_mutex> turn;
  if (!EnqueueTurn::tryTake(turn))
    return;
  Registry &records = registry();
  std::unique_lock<std::mutex> alone(records.lettingGo, std::try_to_lock);
  if (!alone.owns_lock())
    return;

  // Only this walk takes records off the list, so the front it looked at stays there.
  std::vector<CommandPtr> gone;
  std::vector<CommandPtr> goneAfter;  // destroyed after the walk: they release events
  for (;;) {
    CommandPtr front;
    {
      std::lock_guard<std::mutex> lock(records.mutex);
      if (records.inFlight.empty())
        break;
      front = records.inFlight.front();
    }
    if (!droppable(*front))
      break;
    std::lock_guard<std::mutex> lock(records.mutex);
    records.inFlight.pop_front();
    gone.push_back(std::move(front));
  }
  size_t remaining = 0;
  bool walkAll = false;
  {
    std::lock_guard<std::mutex> lock(records.mutex);
    remaining = records.inFlight.size();
    walkAll = everything || (remaining > kShortList && remaining >= records.walkAgainAt);
  }
  if (walkAll) {
    // Oldest first, so what a command waits for comes before it: one that waits for a
    // command kept in this walk is kept without asking the runtime (a queue stuck
    // behind a user event costs one question, not one per command).
    std::vector<CommandPtr> all = commandsInFlight();
    std::unordered_set<Command *> ending, kept;
    for (const CommandPtr &command : all) {
      bool waits = std::any_of(command->after.begin(), command->after.end(),
                               [&](const CommandPtr &before) { return kept.count(before.get()); });
      if (!waits && droppable(*command))
        ending.insert(command.get());
      else
        kept.insert(command.get());
    }
    std::lock_guard<std::mutex> lock(records.mutex);
    auto firstKept = std::stable_partition(
        records.inFlight.begin(), records.inFlight.end(),
        [&](const CommandPtr &command) { return ending.count(command.get()) == 0; });
    gone.insert(gone.end(), std::make_move_iterator(firstKept),
                std::make_move_iterator(records.inFlight.end()));
    records.inFlight.erase(firstKept, records.inFlight.end());
    remaining = records.inFlight.size();
    records.walkAgainAt = std::max(2 * remaining, 2 * kShortList);
  }
  // What they waited for may go with them; readers of `after` hold `lettingGo`.
  for (const CommandPtr &command : gone) {
    for (CommandPtr &before : command->after)
      goneAfter.push_back(std::move(before));
    command->after.clear();
  }
}

}  // namespace ksxocl
