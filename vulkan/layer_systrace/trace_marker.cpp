#include "trace_marker.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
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

namespace {

// The longest begin marker: "B|", a process id of up to ten digits, "|", the name, "\n".
constexpr size_t kMarkerSize = 256;
constexpr size_t kMarkerFrame = 2 + 10 + 1 + 1;

// Writes the decimal digits of `value` to the end of `end` backwards; returns the first.
char* DigitsBackwards(unsigned value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  return end;
}

}  // namespace

void TraceBegin(const SystraceInstance* trace, const char* commandName, size_t nameLength) {
  int fd = trace->traceFd;
  if (fd < 0) return;
  if (nameLength > kMarkerSize - kMarkerFrame) nameLength = kMarkerSize - kMarkerFrame;
  char marker[kMarkerSize];
  char digits[10];
  char* first = DigitsBackwards(static_cast<unsigned>(getpid()), digits + sizeof digits);
  size_t pidLength = static_cast<size_t>(digits + sizeof digits - first);
  char* out = marker;
  *out++ = 'B';
  *out++ = '|';
  memcpy(out, first, pidLength);
  out += pidLength;
  *out++ = '|';
  memcpy(out, commandName, nameLength);
  out += nameLength;
  *out++ = '\n';
  ssize_t ignored = write(fd, marker, static_cast<size_t>(out - marker));
  (void)ignored;
}

void TraceEnd(const SystraceInstance* trace) {
  int fd = trace->traceFd;
  if (fd < 0) return;
  ssize_t ignored = write(fd, "E\n", 2);
  (void)ignored;
}

}  // namespace systrace
