// The test builds' check that no wait list given to the runtime holds a user event: it
// finds one wherever it stands in the list, and nothing in a list without one.
#include "WaitListCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Handles stand for events; the query answers as the runtime would.
cl_event const kUser = reinterpret_cast<cl_event>(0x10);
cl_event const kMarker = reinterpret_cast<cl_event>(0x20);
cl_event const kUnknown = reinterpret_cast<cl_event>(0x30);

cl_int CL_API_CALL eventInfo(cl_event event, cl_event_info name, size_t size, void *value,
                             size_t *) {
  if (name != CL_EVENT_COMMAND_TYPE || size < sizeof(cl_command_type))
    return CL_INVALID_VALUE;
  if (event == kUnknown)
    return CL_INVALID_EVENT;
  *static_cast<cl_command_type *>(value) = event == kUser ? CL_COMMAND_USER : CL_COMMAND_MARKER;
  return CL_SUCCESS;
}

TEST(WaitListCheck, FindsAUserEventAnywhereInTheList) {
  struct Case {
    std::vector<cl_event> list;
    bool holdsUser;
  };
  const Case cases[] = {
      {{}, false},
      {{kMarker}, false},
      {{kMarker, kUnknown, kMarker}, false},
      {{kUser}, true},
      {{kMarker, kMarker, kUser}, true},
      {{kUnknown, kUser, kMarker}, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ksxocl::holdsUserEvent(static_cast<cl_uint>(c.list.size()),
                                     c.list.empty() ? nullptr : c.list.data(), eventInfo),
              c.holdsUser)
        << c.list.size() << " events";
}

}  // namespace
