#include "HeldEvents.h"

#include "Export.h"
#include "RealOpenCL.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace ksxocl {
namespace {

struct Held {
  std::mutex mutex;
  std::vector<cl_event> events;
  std::atomic<bool> any{false};
  // A long list is walked again once it has doubled or its oldest event has ended,
  // so that thousands of launches in flight cost each call no walk over all of them.
  size_t askAgainAt = 0;
};

Held &held() {
  static Held list;
  return list;
}

// Few enough events to ask the runtime about at every call.
constexpr size_t kShortList = 64;

// Held shared by clSetUserEventStatus for the runtime's update; the thread that runs
// one (and the callbacks the runtime calls from it) marks it here.
std::shared_mutex &statusUpdates() {
  static std::shared_mutex mutex;
  return mutex;
}
thread_local unsigned updatingStatus = 0;

// Also true for a handle the runtime does not know: its release reports that.
bool ended(cl_event event) {
  cl_int state = CL_QUEUED;
  return real().clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state),
                               &state, nullptr) != CL_SUCCESS ||
         state <= CL_COMPLETE;
}

}  // namespace

void holdUntilEnded(std::vector<cl_event> events) {
  if (events.empty())
    return;
  Held &list = held();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.events.insert(list.events.end(), events.begin(), events.end());
  list.any = true;
}

cl_int releaseWhenEnded(cl_event event) {
  cl_int status = CL_SUCCESS;
  {
    std::unique_lock<std::shared_mutex> quiet(statusUpdates(), std::defer_lock);
    if (updatingStatus == 0 && quiet.try_lock() && ended(event)) {
      status = real().clReleaseEvent(event);
    } else {
      cl_uint references = 0;
      status = real().clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof(references),
                                     &references, nullptr);
      if (status == CL_SUCCESS)
        holdUntilEnded({event});
    }
  }
  releaseEndedPieces();
  return status;
}

void releaseEndedPieces() {
  Held &list = held();
  if (!list.any || updatingStatus)
    return;
  // Another thread's update: that thread releases them when it is done.
  std::unique_lock<std::shared_mutex> quiet(statusUpdates(), std::try_to_lock);
  if (!quiet.owns_lock())
    return;
  // The runtime is asked without the list locked, which holdUntilEnded() takes from
  // within the runtime's callbacks.
  // Below its mark a long list is walked once its oldest event has ended: commands
  // mostly end in the order they were enqueued.
  cl_event oldest = nullptr;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    if (list.events.size() < list.askAgainAt)
      oldest = list.events.front();
  }
  if (oldest && !ended(oldest))
    return;
  std::vector<cl_event> events;
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    events.swap(list.events);
    list.any = false;
  }
  auto running = std::stable_partition(events.begin(), events.end(), ended);
  for (auto event = events.begin(); event != running; ++event)
    real().clReleaseEvent(*event);
  events.erase(events.begin(), running);
  {
    std::lock_guard<std::mutex> lock(list.mutex);
    list.askAgainAt = events.size() > kShortList ? 2 * events.size() : 0;
  }
  holdUntilEnded(std::move(events));
}

}  // namespace ksxocl

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clSetUserEventStatus(cl_event event,
                                                      cl_int execution_status) {
  cl_int status;
  {
    std::shared_lock<std::shared_mutex> update(statusUpdates(), std::defer_lock);
    if (updatingStatus == 0)
      update.lock();
    ++updatingStatus;
    status = real().clSetUserEventStatus(event, execution_status);
    --updatingStatus;
  }
  releaseEndedPieces();
  return status;
}
