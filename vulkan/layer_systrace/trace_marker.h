// Writing the begin and end markers to the kernel's trace-marker file.
#ifndef SYSTRACE_TRACE_MARKER_H
#define SYSTRACE_TRACE_MARKER_H

#include <stddef.h>

#include "wrapper_records.h"

namespace systrace {

inline constexpr const char kTraceMarkerPath[] = "/sys/kernel/debug/tracing/trace_marker";

// Opens the trace-marker file into the instance's descriptor, or says why markers stay off.
void OpenTraceMarker(SystraceInstance* instance);
void CloseTraceMarker(SystraceInstance* instance);

// One write call each; failed or short writes are ignored. The name's length is known
// to every caller, so the begin marker is put together without a format pass.
void TraceBegin(const SystraceInstance* trace, const char* commandName, size_t nameLength);
void TraceEnd(const SystraceInstance* trace);

}  // namespace systrace

#endif
