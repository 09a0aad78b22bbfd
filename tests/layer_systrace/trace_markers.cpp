/*
 * Reads the marker text line by line with one flag for an open begin marker, so a nested pair is
 * reported, not matched.
 */
#include "trace_markers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace systrace_test {

std::vector<Marker> ParseMarkers(const std::string& text) {
  std::vector<Marker> markers;
  std::istringstream lines(text);
  std::string line;
  bool open = false;
  while (std::getline(lines, line)) {
    if (line == "E") {
      EXPECT_TRUE(open) << "end marker without a begin marker";
      open = false;
      continue;
    }
    EXPECT_FALSE(open) << "begin marker inside another: " << line;
    // The search starts behind "B|": in "B|123|vkCreateInstance" the bar is at 5, giving pid "123"
    // and the name from 6 on.
    size_t bar = line.find('|', 2);
    EXPECT_EQ(line.compare(0, 2, "B|"), 0) << line;
    EXPECT_NE(bar, std::string::npos) << line;
    if (bar == std::string::npos) continue;
    markers.push_back({line.substr(2, bar - 2), line.substr(bar + 1)});
    open = true;
  }
  EXPECT_FALSE(open) << "last begin marker has no end marker";
  // getline returns a last line with or without its line feed, so the text itself is checked.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return markers;
}

std::vector<std::string> MarkerNames(const std::vector<Marker>& markers) {
  std::vector<std::string> names;
  for (const Marker& marker : markers) names.push_back(marker.name);
  return names;
}

}  // namespace systrace_test
