// A private mount namespace in which a fresh tmpfs covers /sys/kernel/debug, so the
// layer's fixed trace-marker path can be made to exist (or not) without touching the
// host's tracer. Needs root (CI runs as root); must run before the process has threads.
#ifndef SYSTRACE_TEST_PRIVATE_TRACE_MOUNT_H
#define SYSTRACE_TEST_PRIVATE_TRACE_MOUNT_H

#include <string>

namespace systrace_test {

inline constexpr const char kTraceMarkerPath[] = "/sys/kernel/debug/tracing/trace_marker";

// Enters the namespace once per process (a test program linking this enters it before
// its first test). Returns "" on success, else why it failed.
const std::string& EnterPrivateTraceMount();

// With the namespace entered: make the trace-marker file exist and be empty, or remove it.
bool ResetTraceMarkerFile();
bool RemoveTraceMarkerFile();
std::string ReadTraceMarkerFile();

}  // namespace systrace_test

#endif
