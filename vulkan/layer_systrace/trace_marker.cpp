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

void TraceBegin(const SystraceInstance* trace, const char* commandName) {
  int fd = trace->traceFd;
  if (fd < 0) return;
  char marker[256];
  int length = snprintf(marker, sizeof marker, "B|%d|%s\n", static_cast<int>(getpid()), commandName);
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof marker)) length = sizeof marker - 1;
  ssize_t ignored = write(fd, marker, static_cast<size_t>(length));
  (void)ignored;
}

void TraceEnd(const SystraceInstance* trace) {
  int fd = trace->traceFd;
  if (fd < 0) return;
  ssize_t ignored = write(fd, "E\n", 2);
  (void)ignored;
}

}  // namespace systrace
