#include "trace_marker.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace systrace {

void OpenTraceMarker(SystraceInstance* instance) {
  // Appending keeps the markers of several instances apart when a plain file stands at
  // the path; the kernel's file does not care. Close-on-exec keeps it out of children.
  instance->traceFd = open(kTraceMarkerPath, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (instance->traceFd < 0) {
    instance->traceFd = -1;
    fputs("Can't open /sys/kernel/debug/tracing/trace_marker", stdout);
    fflush(stdout);
  }
}

void CloseTraceMarker(SystraceInstance* instance) {
  if (instance->traceFd >= 0) close(instance->traceFd);
  instance->traceFd = -1;
}

}  // namespace systrace
