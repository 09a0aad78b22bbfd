// Reference pixel conversions for tests of GPU transfers: the display formats 32, 85, 89
// and 90 described channel by channel, converted through 8 bits per channel with
// rounding to nearest. Shared by the tests of several folders.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace pixref {

// Where each channel sits in a stored pixel: shift and width (0: absent).
struct Layout {
  uint32_t format;
  uint32_t bytes;
  uint32_t shift[4], bits[4];  // red, green, blue, alpha
  uint32_t spareShift;         // 90: a byte that reads as nothing and is written as 0xFF
};

inline const Layout &LayoutOf(uint32_t format)
{
  static const Layout kLayouts[] = {
    {32, 4, {0, 8, 16, 24}, {8, 8, 8, 8}, 0},
    {85, 2, {11, 5, 0, 0}, {5, 6, 5, 0}, 0},
    {89, 4, {16, 8, 0, 24}, {8, 8, 8, 8}, 0},
    {90, 4, {16, 8, 0, 0}, {8, 8, 8, 0}, 24},
  };
  for (const Layout &l : kLayouts)
    if (l.format == format)
      return l;
  throw std::logic_error("no layout for this format");
}

inline uint32_t Load(const uint8_t *at, uint32_t format)
{
  uint32_t v = 0;
  std::memcpy(&v, at, LayoutOf(format).bytes);
  return v;
}

inline void Store(uint8_t *at, uint32_t format, uint32_t v) { std::memcpy(at, &v, LayoutOf(format).bytes); }

// A stored pixel of one format as stored in another; one format to itself is a copy.
inline uint32_t Convert(uint32_t from, uint32_t to, uint32_t stored)
{
  if (from == to)
    return stored;
  const Layout &a = LayoutOf(from), &b = LayoutOf(to);
  uint32_t out = b.spareShift ? 0xFFu << b.spareShift : 0;
  for (int c = 0; c < 4; ++c) {
    uint32_t v8 = 0xFF;  // an absent channel (alpha) reads as full
    if (a.bits[c] != 0) {
      const uint32_t max = (1u << a.bits[c]) - 1, v = (stored >> a.shift[c]) & max;
      v8 = (v * 255 + max / 2) / max;
    }
    if (b.bits[c] != 0) {
      const uint32_t max = (1u << b.bits[c]) - 1;
      out |= ((v8 * max + 127) / 255) << b.shift[c];
    }
  }
  return out;
}

}  // namespace pixref
