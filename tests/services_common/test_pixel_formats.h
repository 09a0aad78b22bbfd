// A pixel-format table for tests: the built-in rows plus formats of the classes the built-in
// table does not carry (integer, float, sRGB, 10-bit, the three-texture id 208). It is
// swapped in for the life of a ScopedTestPixelFormats.
#pragma once

#include <cstdint>

#include "pixel_formats.h"

enum : uint32_t {
  kTestFormatInteger = 10,        // unsigned 8-bit integer
  kTestFormatSignedInteger = 11,  // signed 8-bit integer
  kTestFormatInteger10 = 12,      // unsigned 10-bit integer
  kTestFormatSignedInteger10 = 13,
  kTestFormatInteger16 = 14,      // unsigned 16-bit integer
  kTestFormatInteger32 = 15,      // unsigned 32-bit integer
  kTestFormatFloat = 16,          // 16-bit float
  kTestFormatFloat32 = 17,        // 32-bit float
  kTestFormatFloat10 = 18,        // 10-bit float channels
  kTestFormatSRGB = 19,           // 8-bit sRGB
  kTestFormatWide = 20,           // 10-bit normalised (10:10:10:2)
  kTestFormatSigned8 = 21,        // 8-bit signed normalised
  kTestFormatUnorm16 = 22,        // 16-bit normalised
  kTestFormatWidth24 = 23,        // 24-bit channels
  kTestFormatWidth12 = 24,        // a width without a pack code
  kTestFormatSourceMode = 25,     // PBE row flag bit 1
  kTestFormatTwoChannel = 26,     // PBE row flag bit 1, two channels
  kTestFormatPbeFlag2 = 27,       // PBE row flag bit 2
  kTestFormatBlueFirst = 28,      // row flag bit 5
  kTestFormatThreeTextures = 208,
};

class ScopedTestPixelFormats {
 public:
  ScopedTestPixelFormats();
  ~ScopedTestPixelFormats();
  ScopedTestPixelFormats(const ScopedTestPixelFormats &) = delete;
  ScopedTestPixelFormats &operator=(const ScopedTestPixelFormats &) = delete;

 private:
  const PixFmtTables *previous_;
};
