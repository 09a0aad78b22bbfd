#include "SplitLaunchEvents.h"

#include "Export.h"
#include "HandleRegistry.h"
#include "HeldCommands.h"
#include "InfoReply.h"
#include "RealOpenCL.h"

namespace ksxocl {
namespace {

// The pieces before the last, whose event is the launch's.
struct SplitLaunch {
  std::vector<cl_event> earlier;  // in launch order
  ~SplitLaunch() {
    for (cl_event piece : earlier)
      real().clReleaseEvent(piece);
  }
};

HandleRegistry<cl_event, SplitLaunch> &splitLaunches() {
  // Never destroyed: held launches may release theirs while the process exits.
  static auto &registry = *new HandleRegistry<cl_event, SplitLaunch>;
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

void rememberSplitLaunch(cl_event last, std::vector<cl_event> earlier) {
  auto launch = std::make_shared<SplitLaunch>();
  launch->earlier = std::move(earlier);
  splitLaunches().remember(last, std::move(launch));
}

void retainSplitLaunch(cl_event event) { splitLaunches().retain(event); }

void releaseSplitLaunch(cl_event event) {
  // The pieces go here, outside the registry's lock.
  std::shared_ptr<SplitLaunch> dropped = splitLaunches().release(event).dropped;
}

}  // namespace ksxocl

using namespace ksxocl;

KSXOCL_EXPORT cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event,
                                                         cl_profiling_info param_name,
                                                         size_t param_value_size,
                                                         void *param_value,
                                                         size_t *param_value_size_ret) {
  // A held command has times once it has run (HeldCommands.h).
  cl_event ran = profiledEvent(event);
  if (!ran)
    return CL_PROFILING_INFO_NOT_AVAILABLE;
  // The runtime judges the launch's event first: handle, name, size and availability.
  cl_int status = real().clGetEventProfilingInfo(ran, param_name, param_value_size,
                                                 param_value, param_value_size_ret);
  if (status != CL_SUCCESS || !param_value)
    return status;
  cl_ulong time = 0;
  // A held command was queued when the caller enqueued it, not when it was placed.
  if (param_name == CL_PROFILING_COMMAND_QUEUED && ran != event && enqueuedAt(event, time))
    return replyInfo(&time, sizeof(time), param_value_size, param_value, param_value_size_ret);
  std::shared_ptr<SplitLaunch> launch = splitLaunches().find(ran);
  if (!launch)
    return status;
  status = launchTime(*launch, ran, param_name, time);
  if (status != CL_SUCCESS)
    return status;
  return replyInfo(&time, sizeof(time), param_value_size, param_value, param_value_size_ret);
}
