/*
 * Converts pixels between stored bit layouts by way of 8-bit channels, and moves them to and from
 * memory. Loading and storing need the byte size from the format table, while converting needs
 * only the format ids. The functions keep no state.
 */
#include "pixels.h"

#include <cstring>

namespace devsvc {
namespace {

constexpr PixelFormat kFormats[] = {{32, 4}, {85, 2}, {89, 4}, {90, 4}};

// With max 31, 128 narrows to 4095 / 255 = 16, and Widen turns 16 into 4095 / 31 = 132.
uint8_t Narrow(uint8_t v, uint32_t max) { return static_cast<uint8_t>((v * max + 127) / 255); }
uint8_t Widen(uint32_t c, uint32_t max) { return static_cast<uint8_t>((c * 255 + max / 2) / max); }

}  // namespace

const PixelFormat *FindPixelFormat(uint32_t id)
{
  for (const PixelFormat &format : kFormats)
    if (format.id == id)
      return &format;
  return nullptr;
}

Rgba8 DecodePixel(uint32_t format, uint32_t p)
{
  switch (format) {
  case 32:
    return {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)};
  case 89:
    return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)};
  case 90:
    return {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 0xFF};
  case 85:
    return {Widen((p >> 11) & 31, 31), Widen((p >> 5) & 63, 63), Widen(p & 31, 31), 0xFF};
  // An unknown format decodes to all zeros and EncodePixel likewise yields 0, so neither reports
  // an error.
  default:
    return {0, 0, 0, 0};
  }
}

uint32_t EncodePixel(uint32_t format, Rgba8 c)
{
  switch (format) {
  case 32:
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
  case 89:
    return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | uint32_t(c.a) << 24;
  case 90:
    return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | 0xFF000000u;
  case 85:
    return uint32_t(Narrow(c.b, 31)) | uint32_t(Narrow(c.g, 63)) << 5 | uint32_t(Narrow(c.r, 31)) << 11;
  default:
    return 0;
  }
}

uint32_t ConvertPixel(uint32_t from, uint32_t to, uint32_t stored)
{
  // The shortcut matters for format 90, whose spare byte would otherwise become 0xFF.
  return from == to ? stored : EncodePixel(to, DecodePixel(from, stored));
}

uint32_t LoadPixel(const uint8_t *at, uint32_t bytesPerPixel)
{
  if (bytesPerPixel == 2) {
    uint16_t v;
    // memcpy allows an address that is not aligned for the integer type.
    std::memcpy(&v, at, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

void StorePixel(uint8_t *at, uint32_t bytesPerPixel, uint32_t stored)
{
  if (bytesPerPixel == 2) {
    const uint16_t v = static_cast<uint16_t>(stored);
    std::memcpy(at, &v, 2);
  } else {
    std::memcpy(at, &stored, 4);
  }
}

uint32_t ApplyRasterCode(uint8_t code, uint32_t source, uint32_t destination, uint32_t bits)
{
  uint32_t result = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t s = (source >> i) & 1u, d = (destination >> i) & 1u;
    // Code 0xCC copies the source: s = 1 picks bit 2 or 3, both set, and s = 0 picks bit 0 or 1,
    // both clear.
    result |= ((static_cast<uint32_t>(code) >> (s << 1 | d)) & 1u) << i;
  }
  return result;
}

}  // namespace devsvc
