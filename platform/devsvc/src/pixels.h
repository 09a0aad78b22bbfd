// The pixel formats the transfer queue reads and writes, and conversions between them.
//
// Formats (by display id): 32 is 8:8:8:8 with red in the low byte and alpha in the high
// byte; 89 is 8:8:8:8 with blue in the low byte and alpha in the high byte; 90 is 89
// without alpha: its high byte is spare; 85 is 5:6:5 in 16 bits with blue in bits 0-4,
// green in 5-10 and red in 11-15.
//
// Conversions go through 8-bit red, green, blue and alpha:
// - Narrowing to 5 or 6 bits rounds to nearest: (v * 31 + 127) / 255 and
//   (v * 63 + 127) / 255; widening is the exact inverse, (c * 255 + 15) / 31 and
//   (c * 255 + 31) / 63, so 0 and full scale survive both ways.
// - A format without alpha (85, 90) reads as alpha 0xFF; writing 90 sets its spare byte
//   to 0xFF.
// - A transfer between two surfaces of one format copies the stored bits unchanged, the
//   spare byte of 90 included.
#pragma once

#include <cstdint>

namespace devsvc {

struct PixelFormat {
  uint32_t id;
  uint32_t bytesPerPixel;
};

// The format of an id, or none.
const PixelFormat *FindPixelFormat(uint32_t id);

struct Rgba8 {
  uint8_t r, g, b, a;
};

Rgba8 DecodePixel(uint32_t format, uint32_t stored);
uint32_t EncodePixel(uint32_t format, Rgba8 colour);
// A stored pixel of one format as stored in another.
uint32_t ConvertPixel(uint32_t from, uint32_t to, uint32_t stored);

uint32_t LoadPixel(const uint8_t *at, uint32_t bytesPerPixel);
void StorePixel(uint8_t *at, uint32_t bytesPerPixel, uint32_t stored);

// Ternary raster operation over stored bits, the usual convention: result bit i is bit
// (p << 2 | s << 1 | d) of the code, with p, s and d bit i of pattern, source and
// destination. There is no pattern here: it reads as 0.
uint32_t ApplyRasterCode(uint8_t code, uint32_t source, uint32_t destination, uint32_t bits);

}  // namespace devsvc
