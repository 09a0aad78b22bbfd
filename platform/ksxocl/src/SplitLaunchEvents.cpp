#include "SplitLaunchEvents.h"

#include "Export.h"
#include "HandleRegistry.h"
#include "InfoReply.h"
#include "RealOpenCL.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace ksxocl {
namespace {

// The runtime fails the commands that wait for a user event set to a negative status
// inside clSetUserEventStatus, and destroys a command's event that it fails while
// nothing but the command holds it in the middle of updating it. A piece that later
// commands have taken the queue and the buffers over from is held by nothing else, so
// the stand-in holds it until the runtime is done with it: until it has ended and no
// status update is under way. Pieces that are still running when the caller releases
// the launch's event (or at once, when the caller asked for none) wait here and go at
// the next call that releases events, sets a user event's status or launches a kernel.
struct Leftovers {
  std::mutex mutex;
  std::vector<cl_event> pieces;
  std::atomic<bool> any{false};
};

Leftovers &leftovers() {
  static Leftovers left;
  return left;
}

// Held shared by clSetUserEventStatus for the runtime's update; the thread that runs
// one (and the callbacks the runtime calls from it) marks it here.
std::shared_mutex &statusUpdates() {
  static std::shared_mutex mutex;
  return mutex;
}
thread_local unsigned updatingStatus = 0;

bool ended(cl_event piece) {
  cl_int state = CL_QUEUED;
  return real().clGetEventInfo(piece, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state),
                               &state, nullptr) != CL_SUCCESS ||
         state <= CL_COMPLETE;
}

// The pieces before the last, whose event is the launch's.
struct SplitLaunch {
  std::vector<cl_event> earlier;  // in launch order
  ~SplitLaunch() { holdUntilEnded(std::move(earlier)); }
};

HandleRegistry<cl_event, SplitLaunch> &splitLaunches() {
  static HandleRegistry<cl_event, SplitLaunch> registry;
  return registry;
}

// The whole launch's time: queued and submitted as its first piece, started with the
// first piece to start, ended (and completed) with the last to end.
cl_int launchTime(const SplitLaunch &launch, cl_event last, cl_profiling_info name,
                  cl_ulong &time) {
  std::vector<cl_event> pieces = launch.earlier;
  pieces.push_back(last);
  bool first = true;
  for (cl_event piece : pieces) {
    cl_ulong value = 0;
    cl_int status =
        real().clGetEventProfilingInfo(piece, name, sizeof(value), &value, nullptr);
    if (status != CL_SUCCESS)
      return status;
    if (first)
      time = value;
    else if (name == CL_PROFILING_COMMAND_START)
      time = std::min(time, value);
    else if (name == CL_PROFILING_COMMAND_END || name == CL_PROFILING_COMMAND_COMPLETE)
      time = std::max(time, value);
    first = false;
  }
  return CL_SUCCESS;
}

}  // namespace

void holdUntilEnded(std::vector<cl_event> pieces) {
  if (pieces.empty())
    return;
  Leftovers &left = leftovers();
  std::lock_guard<std::mutex> lock(left.mutex);
  left.pieces.insert(left.pieces.end(), pieces.begin(), pieces.end());
  left.any = true;
}

void releaseEndedPieces() {
  Leftovers &left = leftovers();
  if (!left.any || updatingStatus)
    return;
  // Another thread's update: that thread releases them when it is done.
  std::unique_lock<std::shared_mutex> quiet(statusUpdates(), std::try_to_lock);
  if (!quiet.owns_lock())
    return;
  // The runtime is asked without the list locked, which holdUntilEnded() takes from
  // within the runtime's callbacks.
  std::vector<cl_event> pieces;
  {
    std::lock_guard<std::mutex> lock(left.mutex);
    pieces.swap(left.pieces);
    left.any = false;
  }
  auto running = std::stable_partition(pieces.begin(), pieces.end(), ended);
  for (auto piece = pieces.begin(); piece != running; ++piece)
    real().clReleaseEvent(*piece);
  pieces.erase(pieces.begin(), running);
  holdUntilEnded(std::move(pieces));
}

void rememberSplitLaunch(cl_event last, std::vector<cl_event> earlier) {
  auto launch = std::make_shared<SplitLaunch>();
  launch->earlier = std::move(earlier);
  splitLaunches().remember(last, std::move(launch));
}

}  // namespace ksxocl

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event,
                                                         cl_profiling_info param_name,
                                                         size_t param_value_size,
                                                         void *param_value,
                                                         size_t *param_value_size_ret) {
  // The runtime judges the launch's event first: handle, name, size and availability.
  cl_int status = real().clGetEventProfilingInfo(event, param_name, param_value_size,
                                                 param_value, param_value_size_ret);
  if (status != CL_SUCCESS || !param_value)
    return status;
  std::shared_ptr<SplitLaunch> launch = splitLaunches().find(event);
  if (!launch)
    return status;
  cl_ulong time = 0;
  status = launchTime(*launch, event, param_name, time);
  if (status != CL_SUCCESS)
    return status;
  return replyInfo(&time, sizeof(time), param_value_size, param_value, param_value_size_ret);
}

KSXOCL_EXPORT cl_int CL_API_CALL clRetainEvent(cl_event event) {
  cl_int status = real().clRetainEvent(event);
  if (status == CL_SUCCESS)
    splitLaunches().retain(event);
  return status;
}

KSXOCL_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event) {
  splitLaunches().release(event);
  cl_int status = real().clReleaseEvent(event);
  releaseEndedPieces();
  return status;
}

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
