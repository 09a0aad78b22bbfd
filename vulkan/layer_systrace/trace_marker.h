// Writing the begin and end markers to the kernel's trace-marker file.
#ifndef SYSTRACE_TRACE_MARKER_H
#define SYSTRACE_TRACE_MARKER_H

#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "wrapper_records.h"

namespace systrace {

inline constexpr const char kTraceMarkerPath[] = "/sys/kernel/debug/tracing/trace_marker";

// Opens the trace-marker file into the instance's descriptor, or says why markers stay off.
void OpenTraceMarker(SystraceInstance* instance);
void CloseTraceMarker(SystraceInstance* instance);

// One write call each; failed or short writes are ignored. The name's length is known
// to every caller, so the begin marker is put together without a format pass. Both are
// inline: the code around a traced call stays in one place between its system calls.
inline void TraceBegin(const SystraceInstance* trace, const char* commandName, size_t nameLength) {
  // "B|", a process id of up to ten digits, "|", the name, "\n".
  constexpr size_t kMarkerSize = 256;
  constexpr size_t kMarkerFrame = 2 + 10 + 1 + 1;
  int fd = trace->traceFd;
  if (fd < 0) return;
  if (nameLength > kMarkerSize - kMarkerFrame) nameLength = kMarkerSize - kMarkerFrame;
  char marker[kMarkerSize];
  char digits[10];
  char* first = digits + sizeof digits;
  unsigned pid = static_cast<unsigned>(getpid());  // asked anew: the process may have forked
  do {
    *--first = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid);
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

inline void TraceEnd(const SystraceInstance* trace) {
  int fd = trace->traceFd;
  if (fd < 0) return;
  ssize_t ignored = write(fd, "E\n", 2);
  (void)ignored;
}

}  // namespace systrace

#endif
