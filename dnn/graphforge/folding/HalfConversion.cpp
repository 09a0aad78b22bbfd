//===- HalfConversion.cpp - binary32 <-> binary16 on the host -------------===//

#include <cstring>

#include "folding/Folding.h"

namespace {
uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

/// Branch-free so that array conversions vectorise.
inline uint16_t ConvertToHalf(float value) {
  const uint32_t bits = BitsOf(value);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  // Normal halves: rebias the exponent by 112 and round the mantissa to
  // nearest, ties to even; a carry out of the mantissa bumps the exponent, up
  // to infinity for 65520 and above.
  const uint32_t odd = (magnitude >> 13) & 1;
  const uint32_t normal = (magnitude - (112u << 23) + 0xFFF + odd) >> 13;
  // Subnormal halves: adding 0.5 lines the value up with the last mantissa
  // bit of 2^-24, so the floating-point addition rounds it (to even) once.
  const uint32_t subnormal = BitsOf(FloatOf(magnitude) + 0.5f) - 0x3F000000;
  uint32_t half = magnitude < 0x38800000 ? subnormal : normal;
  half = magnitude >= 0x47800000 ? 0x7C00 : half; // beyond the range: infinity
  half = magnitude > 0x7F800000 ? 0x7E00 : half;  // NaN: the quiet pattern
  return static_cast<uint16_t>(sign | half);
}
} // namespace

uint16_t FloatToHalf(float value) { return ConvertToHalf(value); }

void FloatsToHalves(const float *in, uint16_t *out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    out[i] = ConvertToHalf(in[i]);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F)
    return FloatOf(sign | 0x7F800000 | (mantissa << 13));
  if (exponent != 0)
    return FloatOf(sign | ((exponent + 112) << 23) | (mantissa << 13));
  // Subnormal: mantissa * 2^-24, exact in binary32.
  const float magnitude = static_cast<float>(mantissa) * FloatOf(0x33800000);
  return sign ? -magnitude : magnitude;
}
