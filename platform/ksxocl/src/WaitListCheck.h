// A check of the builds made for testing: the runtime is never given a user event in a
// wait list (HeldCommands.h). Shipped builds compile it away.
#pragma once

#include <CL/cl.h>

namespace ksxocl {

using EventInfoQuery = cl_int(CL_API_CALL *)(cl_event, cl_event_info, size_t, void *, size_t *);

// Whether the wait list holds a user event, by `eventInfo`'s word on each event's type.
inline bool holdsUserEvent(cl_uint count, const cl_event *list, EventInfoQuery eventInfo) {
  for (cl_uint i = 0; list && i < count; ++i) {
    cl_command_type type = 0;
    if (eventInfo(list[i], CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr) ==
            CL_SUCCESS &&
        type == CL_COMMAND_USER)
      return true;
  }
  return false;
}

#ifdef KSXOCL_CHECK_WAIT_LISTS
// Stops the process with a message when the wait list holds a user event.
void checkWaitList(cl_uint count, const cl_event *list);
#else
inline void checkWaitList(cl_uint, const cl_event *) {}
#endif

}  // namespace ksxocl
