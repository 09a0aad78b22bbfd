// The value converters: the worked values, NaN and infinities of both signs, and round trips
// checked against the host's own float arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "value_converters.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Makes exact bit patterns, such as chosen NaNs or two neighbouring floats, that a decimal literal
// can't express reliably. Copying the bytes avoids reading an integer through a float pointer.
float FromBits(uint32_t b)
{
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// With a flag of 0 the conversion rounds on the highest dropped bit. This half has no infinity or
// NaN codes: both become the largest code, 0x7fff, or 0xffff when the sign is set.
TEST(FloatToHalf, WorkedValues)
{
  struct Case { float x; uint16_t half; };
  const Case cases[] = {
    {1.0f, 0x3c00}, {-2.0f, 0xc000}, {0.0f, 0x0000}, {-0.0f, 0x8000}, {0.5f, 0x3800},
    {65504.0f, 0x7bff}, {131008.0f, 0x7fff}, {1e9f, 0x7fff}, {kInf, 0x7fff}, {-kInf, 0xffff},
    {kNaN, 0x7fff}, {-kNaN, 0xffff},
    {std::ldexp(1.0f, -24), 0x0001},           // smallest subnormal
    {std::ldexp(1.0f, -14), 0x0400},           // smallest normal
    {std::ldexp(3.0f, -16), 0x0300},           // subnormal 0.75 x 2^-14
    {1.0f + std::ldexp(1.0f, -11), 0x3c01},    // half a step rounds up on bit 12
    {1.0f + std::ldexp(1.0f, -12), 0x3c00},
    {std::ldexp(1.0f, -30), 0x0000},           // shift past 23
  };
  for (const Case &c : cases) EXPECT_EQ(FloatToHalf(0, c.x), c.half) << c.x;
}

TEST(FloatToHalf, RoundTripsEveryHalfBelowTheTopExponent)
{
  for (uint32_t h = 0; h < 0x10000; h++) {
    // Leaves out exponent 31 in both signs, 2048 patterns, so 63488 of the 65536 are tested.
    if ((h & 0x7c00) == 0x7c00) continue;
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    ASSERT_EQ(FloatToHalf(0, f), h) << std::hex << h;
    ASSERT_EQ(FloatToHalf(1, f), h) << std::hex << h;   // exact values drop no bit
  }
}

TEST(HalfToFloat, MatchesTheHalfFormula)
{
  for (uint32_t h = 0; h < 0x10000; h++) {
    const uint32_t e = (h >> 10) & 0x1f, m = h & 0x3ff;
    // Exponent 0 is subnormal, m x 2^-24; otherwise the value is (1 + m / 1024) x 2^(e - 15). For
    // 0x3e00, e is 15 and m is 512, giving 1.5.
    double v = e ? std::ldexp(1.0 + m / 1024.0, int(e) - 15) : std::ldexp(double(m), -24);
    if (h & 0x8000) v = -v;
    ASSERT_EQ(HalfToFloat(static_cast<uint16_t>(h)), static_cast<float>(v)) << std::hex << h;
  }
  // Needs its own check, because -0.0 equals 0.0 in the loop's comparison.
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
  EXPECT_EQ(HalfToFloat(0x7fff), 131008.0f);   // exponent 31 is ordinary
}

// Between 2048 and 4096 neighbouring halves are 2 apart. So 2049.25 moves up to the code of 2050,
// while 2050.25 falls back to it.
TEST(FloatToHalf, NonZeroFlagRoundsOnAnOddIntegerPart)
{
  // 2049 + 1/4 drops bits; its integer part is odd: rounds up. 2050.25 is even: truncates.
  EXPECT_EQ(FloatToHalf(1, 2049.25f), FloatToHalf(1, 2048.0f) + 1);
  EXPECT_EQ(FloatToHalf(1, 2050.25f), FloatToHalf(1, 2050.0f));
  // Negative zero loses its sign here, while FloatToHalf gives 0x8000 for it.
  EXPECT_EQ(FloatToHalfKeepZero(0, -0.0f), 0u);
  EXPECT_EQ(FloatToHalfKeepZero(0, 1.0f), 0x3c00u);
}

// NaN of either sign gives 255, but negative infinity gives 0, so a NaN's sign bit must not send
// it down the negative path. 0.5 scales to 127.5 and becomes 128.
TEST(FloatToUnorm8, WorkedValuesAndEveryNaN)
{
  struct Case { float x; uint32_t v; };
  const Case cases[] = {
    {0.0f, 0}, {-0.5f, 0}, {-kInf, 0}, {1.0f, 255}, {2.0f, 255}, {kInf, 255}, {0.5f, 128},
    {FromBits(0x7fffffff), 255}, {FromBits(0xffffffff), 255}, {kNaN, 255}, {-kNaN, 255},
    {FromBits(0x7f800001), 255}, {FromBits(0xff800001), 255}, {1.0f / 255.0f, 1}, {254.5f / 255.0f, 254},
  };
  for (const Case &c : cases) EXPECT_EQ(FloatToUnorm8(c.x), c.v) << c.x;
  // Against the host: every value of the form k / 255 comes back as k.
  for (uint32_t k = 0; k <= 255; k++) EXPECT_EQ(FloatToUnorm8(k / 255.0f), k);
}

TEST(FloatToUnorm, WorkedValuesAndLimits)
{
  EXPECT_EQ(FloatToUnorm(8, 0.5f), 128u);
  EXPECT_EQ(FloatToUnorm(8, kInf), 255u);
  EXPECT_EQ(FloatToUnorm(8, -kInf), 0u);
  EXPECT_EQ(FloatToUnorm(8, kNaN), 255u);
  EXPECT_EQ(FloatToUnorm(16, 1.0f), 65535u);
  EXPECT_EQ(FloatToUnorm(32, 1.0f), 0xffffffffu);
  // The expected value is computed in double, because a float can't hold 4294967295 and would
  // round it to 2^32. The result is 4294967039.
  EXPECT_EQ(FloatToUnorm(32, 0.99999994f), static_cast<uint32_t>(std::floor(4294967295.0 * double(0.99999994f) + 0.5)));
  EXPECT_EQ(FloatToUnorm(10, 0.25f), static_cast<uint32_t>(std::floor(1023.0 * 0.25 + 0.5)));
  // Widths outside 1 to 32 give 0.
  EXPECT_EQ(FloatToUnorm(0, 0.5f), 0u);
  EXPECT_EQ(FloatToUnorm(33, 0.5f), 0u);
}

// The range is the full two's complement one, so -1.0 reaches -128 and not -127, while 1.0 stops
// at the positive maximum. NaN goes to the positive end.
TEST(FloatToSnorm, WorkedValuesAndLimits)
{
  EXPECT_EQ(FloatToSnorm(8, -1.0f), -128);
  EXPECT_EQ(FloatToSnorm(8, -kInf), -128);
  EXPECT_EQ(FloatToSnorm(8, kInf), 127);
  EXPECT_EQ(FloatToSnorm(8, kNaN), 127);
  EXPECT_EQ(FloatToSnorm(8, 0.0f), 0);
  EXPECT_EQ(FloatToSnorm(8, 0.5f), 64);     // 63.5 rounds away from zero
  EXPECT_EQ(FloatToSnorm(8, -0.5f), -64);
  EXPECT_EQ(FloatToSnorm(32, -1.0f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(FloatToSnorm(32, 1.0f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(FloatToSnorm(0, 0.5f), 0);
}

// Both formats have 5 exponent bits and no sign, with 6 mantissa bits in the 11-bit one and 5 in
// the 10-bit one. Negatives and NaN therefore become 0. Values too large, infinity included, stop
// at the largest finite code: 65024 is (1 + 63/64) x 2^15, or 30 << 6 | 63 = 0x7bf.
TEST(SmallFloats, WorkedValues)
{
  // 1.0 is exponent 15 with mantissa 0.
  EXPECT_EQ(FloatToUFloat11(1.0f), 15u << 6);
  EXPECT_EQ(FloatToUFloat10(1.0f), 15u << 5);
  EXPECT_EQ(FloatToUFloat11(1.5f), 15u << 6 | 0x20);
  EXPECT_EQ(FloatToUFloat11(65024.0f), 0x7bfu);
  EXPECT_EQ(FloatToUFloat11(1e30f), 0x7bfu);
  EXPECT_EQ(FloatToUFloat11(kInf), 0x7bfu);
  EXPECT_EQ(FloatToUFloat10(64512.0f), 0x3dfu);
  EXPECT_EQ(FloatToUFloat10(kInf), 0x3dfu);
  for (float x : {0.0f, -1.0f, -kInf, kNaN, -kNaN}) {
    EXPECT_EQ(FloatToUFloat11(x), 0u) << x;
    EXPECT_EQ(FloatToUFloat10(x), 0u) << x;
  }
  EXPECT_EQ(HalfToUFloat11(0x3c00), 0x3c0u);
  EXPECT_EQ(HalfToUFloat10(0x3c00), 0x1e0u);
  EXPECT_EQ(HalfToUFloat11(0xbc00), 0u);
  EXPECT_EQ(HalfToUFloat10(0x8001), 0u);
}

TEST(SmallFloats, AgreeWithTheHalfPath)
{
  // Every half that a small float holds exactly converts the same way from its float value.
  for (uint32_t h = 0; h < 0x7c00; h += 16) {
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    ASSERT_EQ(FloatToUFloat11(f), HalfToUFloat11(static_cast<uint16_t>(h))) << std::hex << h;
  }
  // A half has 10 mantissa bits and this format 5, so steps of 32 keep the five dropped bits zero.
  // The 11-bit loop drops four, hence its steps of 16.
  for (uint32_t h = 0; h < 0x7c00; h += 32) {
    const float f = HalfToFloat(static_cast<uint16_t>(h));
    ASSERT_EQ(FloatToUFloat10(f), HalfToUFloat10(static_cast<uint16_t>(h))) << std::hex << h;
  }
}

TEST(FloatToFixed10, WorkedValues)
{
  struct Case { float x; uint32_t v; };
  const Case cases[] = {
    {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {2.0f, 0x1fe}, {-2.0f, 0x202}, {100.0f, 0x1fe},
    {0.0f, 0}, {FromBits(0x3b008087), 0}, {-FromBits(0x3b008087), 0},
    {FromBits(0x3b008088), 1}, {-FromBits(0x3b008088), 0x3ff},
    {1.0f, 0x100}, {-1.0f, 0x300}, {0.5f, 0x80}, {1.5f / 256.0f, 2}, {2.5f / 256.0f, 2},
    {1.99f, static_cast<uint32_t>(std::nearbyint(1.99f * 256.0f))},
  };
  for (const Case &c : cases) EXPECT_EQ(FloatToFixed10(c.x), c.v) << c.x;
}

}  // namespace
