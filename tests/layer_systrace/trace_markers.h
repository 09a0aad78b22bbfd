// The begin/end marker pairs a run left in the trace-marker file.
#ifndef SYSTRACE_TEST_TRACE_MARKERS_H
#define SYSTRACE_TEST_TRACE_MARKERS_H

#include <string>
#include <vector>

namespace systrace_test {

struct Marker {
  std::string pid;
  std::string name;
};

// Splits the text into begin/end pairs; any other shape (an end without a begin, a
// begin inside another, a missing end or line feed) fails the calling test.
std::vector<Marker> ParseMarkers(const std::string& text);

std::vector<std::string> MarkerNames(const std::vector<Marker>& markers);

}  // namespace systrace_test

#endif
