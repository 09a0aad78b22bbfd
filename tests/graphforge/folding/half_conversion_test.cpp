// The host f32 -> f16 conversion of constant folding, checked against the
// compiler's own _Float16 conversion for every one of the 2^32 float bit
// patterns, and f16 -> f32 for every half.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "folding/Folding.h"

namespace {

uint16_t CompilerHalf(float value) {
  const _Float16 half = static_cast<_Float16>(value);
  uint16_t bits;
  std::memcpy(&bits, &half, sizeof(bits));
  return bits;
}

#if defined(__x86_64__)
// The same conversion in hardware, eight at a time, where the processor has
// it: the software routine behind _Float16 would make the exhaustive walk take
// minutes. The two references are checked against each other below.
__attribute__((target("avx,f16c"))) void HardwareHalves(const float *in, uint16_t *out,
                                                        size_t count) {
  for (size_t i = 0; i < count; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), h);
  }
}
bool HaveHardwareHalf() { return __builtin_cpu_supports("avx") && __builtin_cpu_supports("f16c"); }
#else
void HardwareHalves(const float *, uint16_t *, size_t) {}
bool HaveHardwareHalf() { return false; }
#endif

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

uint32_t BitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

void ReferenceHalves(const float *in, uint16_t *out, size_t count) {
  if (HaveHardwareHalf()) {
    HardwareHalves(in, out, count);
    return;
  }
  for (size_t i = 0; i < count; ++i)
    out[i] = CompilerHalf(in[i]);
}

bool IsHalfNaN(uint16_t h) { return (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0; }

TEST(HalfConversion, HardwareReferenceAgreesWithTheCompiler) {
  if (!HaveHardwareHalf())
    GTEST_SKIP() << "no hardware half conversion; the exhaustive test uses _Float16";
  // Every exponent and sign with a spread of mantissas, NaNs excluded.
  std::vector<float> values;
  for (uint32_t high = 0; high < 0x1FF; ++high)
    for (uint32_t low = 0; low < (1u << 23) && (high & 0xFF) != 0xFF; low += 4093)
      values.push_back(FloatOf(high << 23 | low));
  values.resize(values.size() / 8 * 8);
  std::vector<uint16_t> hardware(values.size());
  HardwareHalves(values.data(), hardware.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(hardware[i], CompilerHalf(values[i])) << values[i];
}

TEST(HalfConversion, EveryFloatMatchesTheCompiler) {
  // The plain build walks every bit pattern; under the sanitizers, whose
  // instrumentation adds nothing to this arithmetic, every 61st chunk.
#if defined(__SANITIZE_ADDRESS__)
  const uint64_t chunkStep = 61;
#else
  const uint64_t chunkStep = 1;
#endif
  const size_t chunk = 1 << 16;
  std::vector<float> values(chunk);
  std::vector<uint16_t> ours(chunk), reference(chunk);
  uint64_t mismatches = 0;
  uint32_t first = 0;
  for (uint64_t base = 0; base <= 0xFFFFFFFFull; base += chunk * chunkStep) {
    for (size_t i = 0; i < chunk; ++i)
      values[i] = FloatOf(static_cast<uint32_t>(base + i));
    FloatsToHalves(values.data(), ours.data(), chunk);
    ReferenceHalves(values.data(), reference.data(), chunk);
    for (size_t i = 0; i < chunk; ++i) {
      const uint32_t bits = static_cast<uint32_t>(base + i);
      // NaNs keep their sign and become the one quiet NaN pattern.
      const uint16_t expected = values[i] != values[i] ? uint16_t((bits >> 16 & 0x8000) | 0x7E00)
                                                       : reference[i];
      if (ours[i] != expected && !mismatches++)
        first = bits;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "first at float bits 0x" << std::hex << first << ": ours 0x"
                            << FloatToHalf(FloatOf(first)) << ", compiler 0x"
                            << CompilerHalf(FloatOf(first));
  EXPECT_EQ(FloatToHalf(1.5f), 0x3E00) << "the scalar entry agrees";
}

TEST(HalfConversion, BoundaryValues) {
  struct Row {
    float value;
    uint16_t half;
  } rows[] = {
      {65504.0f, 0x7BFF},
      {65519.99609375f, 0x7BFF}, // just below the halfway point to 2^16
      {65520.0f, 0x7C00},        // the halfway point rounds to even: infinity
      {-65520.0f, 0xFC00},
      {6.103515625e-05f, 0x0400},   // 2^-14, the smallest normal half
      {6.1035148974042386e-05f, 0x0400}, // two float steps below still rounds up
      {5.9604644775390625e-08f, 0x0001}, // 2^-24
      {2.98023223876953125e-08f, 0x0000}, // 2^-25 ties to even: zero
      {2.98023259404089e-08f, 0x0001},   // just above: the smallest subnormal
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {1.00048828125f, 0x3C00}, // tie between 1 and 1 + 2^-10: even
      {1.00146484375f, 0x3C02}, // tie between 1 + 2^-10 and 1 + 2^-9: even
  };
  for (const Row &row : rows)
    EXPECT_EQ(FloatToHalf(row.value), row.half) << row.value;
  EXPECT_EQ(FloatToHalf(FloatOf(0xFFC00001u)), 0xFE00) << "negative NaN keeps its sign";
  EXPECT_EQ(FloatToHalf(FloatOf(0x7F800000u)), 0x7C00);
}

TEST(HalfConversion, EveryHalfWidensExactly) {
  for (uint32_t h = 0; h <= 0xFFFF; ++h) {
    _Float16 half;
    const uint16_t bits = static_cast<uint16_t>(h);
    std::memcpy(&half, &bits, sizeof(half));
    const float expected = static_cast<float>(half);
    const float ours = HalfToFloat(bits);
    if (IsHalfNaN(bits)) {
      EXPECT_NE(ours, ours) << std::hex << h;
      EXPECT_EQ(BitsOf(ours) >> 31, h >> 15);
      continue;
    }
    EXPECT_EQ(BitsOf(ours), BitsOf(expected)) << std::hex << h;
    EXPECT_EQ(FloatToHalf(ours), bits) << "round trip " << std::hex << h;
  }
}

} // namespace
