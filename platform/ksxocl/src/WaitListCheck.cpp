/*
 * Asks the real runtime for event types and aborts on a user event, only in builds that define
 * KSXOCL_CHECK_WAIT_LISTS.
 */
#include "WaitListCheck.h"

#include "RealOpenCL.h"

#include <cstdio>
#include <cstdlib>

namespace ksxocl {

#ifdef KSXOCL_CHECK_WAIT_LISTS
void checkWaitList(cl_uint count, const cl_event *list) {
  if (!holdsUserEvent(count, list, real().clGetEventInfo))
    return;
  std::fprintf(stderr, "libKSXOCL: a wait list given to the runtime holds a user event\n");
  std::abort();
}
#endif

}  // namespace ksxocl
