// Helpers for the PDS generator tests: a sentinel-filled buffer that tells how far a
// generator wrote.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t kSentinel = 0xdeadbeefu;

struct SentinelBuffer {
  std::vector<uint32_t> words = std::vector<uint32_t>(512, kSentinel);
  uint32_t *data() { return words.data(); }
  // Number of words from the start before the untouched tail.
  size_t Touched() const
  {
    size_t n = words.size();
    while (n > 0 && words[n - 1] == kSentinel) n--;
    return n;
  }
  bool Untouched() const { return Touched() == 0; }
  std::vector<uint32_t> Head(size_t n) const { return {words.begin(), words.begin() + n}; }
};
