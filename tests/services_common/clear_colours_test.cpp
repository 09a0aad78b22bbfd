// Clear colours packed into render-target formats: each layout against values worked out
// with the converters' host reference, channel masks, sRGB conversion and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_pixel_formats.h"
#include "value_converters.h"

namespace {

ClearColourTarget FloatTarget(uint32_t format, float r, float g, float b, float a, uint32_t code = 1)
{
  ClearColourTarget t{};
  t.pixelFormat = format;
  t.formatCode = code;
  t.channelMask = 0xf;
  t.valueType = CLEAR_COLOUR_FLOAT;
  t.colour.f[0] = r, t.colour.f[1] = g, t.colour.f[2] = b, t.colour.f[3] = a;
  return t;
}

ClearColourTarget IntTarget(uint32_t format, uint32_t type, int32_t r, int32_t g, int32_t b, int32_t a)
{
  ClearColourTarget t{};
  t.pixelFormat = format;
  t.formatCode = 1;
  t.channelMask = 0xf;
  t.valueType = type;
  t.colour.i[0] = r, t.colour.i[1] = g, t.colour.i[2] = b, t.colour.i[3] = a;
  return t;
}

std::vector<uint32_t> Pack(const std::vector<ClearColourTarget> &targets, uint32_t capacity = 16)
{
  std::vector<uint32_t> words(capacity, 0xdeadbeef);
  uint32_t count = 0;
  EXPECT_EQ(PackClearColours(uint32_t(targets.size()), targets.data(), words.data(), capacity, &count), 1u);
  words.resize(count);
  return words;
}

TEST(PackClearColours, LayoutsByPackCode)
{
  ScopedTestPixelFormats formats;
  using W = std::vector<uint32_t>;
  // 8-bit unsigned normalised (pack code 0).
  EXPECT_EQ(Pack({FloatTarget(89, 1.0f, 0.5f, 0.0f, 1.0f)}), (W{0xff0080ffu}));
  // 8-bit signed normalised (pack code 1).
  EXPECT_EQ(Pack({FloatTarget(kTestFormatSigned8, -1.0f, 0.5f, 0.0f, 1.0f)}),
            (W{0x80u | 64u << 8 | 0u << 16 | 127u << 24}));
  // 16-bit normalised in two words (pack code 3).
  EXPECT_EQ(Pack({FloatTarget(kTestFormatUnorm16, 1.0f, 0.0f, 0.5f, 1.0f)}),
            (W{0x0000ffffu, FloatToUnorm(16, 0.5f) | 0xffffu << 16}));
  // Half floats in pairs (pack code 14).
  EXPECT_EQ(Pack({FloatTarget(kTestFormatFloat, 1.0f, -2.0f, 0.5f, 0.0f)}), (W{0xc0003c00u, 0x00003800u}));
  // Raw 32-bit floats (pack code 15), one word per channel.
  const ClearColourTarget raw = FloatTarget(kTestFormatFloat32, 1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(Pack({raw}), (W{raw.colour.u[0], raw.colour.u[1], raw.colour.u[2], raw.colour.u[3]}));
  // 10:10:10:2 (pack code 8 for format code 15).
  EXPECT_EQ(Pack({FloatTarget(kTestFormatWide, 1.0f, 0.0f, 0.5f, 1.0f, 15)}),
            (W{0x3ffu | FloatToUnorm(10, 0.5f) << 20 | 3u << 30}));
}

TEST(PackClearColours, IntegersSaturateToTheirChannels)
{
  ScopedTestPixelFormats formats;
  EXPECT_EQ(Pack({IntTarget(kTestFormatInteger, CLEAR_COLOUR_SIGNED, -5, 300, 7, 255)}),
            (std::vector<uint32_t>{0u | 255u << 8 | 7u << 16 | 255u << 24}));
  EXPECT_EQ(Pack({IntTarget(kTestFormatSignedInteger, CLEAR_COLOUR_SIGNED, -500, 500, -1, 0)}),
            (std::vector<uint32_t>{0x80u | 0x7fu << 8 | 0xffu << 16}));
  EXPECT_EQ(Pack({IntTarget(kTestFormatInteger32, CLEAR_COLOUR_UNSIGNED, -1, 2, 3, 4)}),
            (std::vector<uint32_t>{0xffffffffu, 2, 3, 4}));
}

TEST(PackClearColours, MaskSRGBAndRunningIndex)
{
  ScopedTestPixelFormats formats;
  ClearColourTarget masked = FloatTarget(89, 1.0f, 1.0f, 1.0f, 1.0f);
  masked.channelMask = 0x5;
  ClearColourTarget srgb = FloatTarget(kTestFormatSRGB, 0.5f, 0.04f, 1.0f, 0.5f);
  srgb.srgbToLinear = 1;
  // sRGB formats pack as half floats (pack code 14): red and blue converted to linear.
  const float red = std::pow((0.5f + 0.055f) / 1.055f, 2.4f), green = 0.04f / 12.92f;
  const std::vector<uint32_t> words = Pack({masked, srgb});
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], 0x00ff00ffu);
  EXPECT_EQ(words[1], uint32_t(FloatToHalf(0, red)) | uint32_t(FloatToHalf(0, green)) << 16);
  EXPECT_EQ(words[2], uint32_t(FloatToHalf(0, 1.0f)) | uint32_t(FloatToHalf(0, 0.5f)) << 16);  // alpha stays
}

TEST(PackClearColours, Failures)
{
  ScopedTestPixelFormats formats;
  uint32_t words[4] = {}, count = 77;
  const ClearColourTarget noPack = FloatTarget(kTestFormatWidth12, 0, 0, 0, 0);
  EXPECT_EQ(PackClearColours(1, &noPack, words, 4, &count), 0u);
  const ClearColourTarget noDescriptor = FloatTarget(253, 0, 0, 0, 0);
  EXPECT_EQ(PackClearColours(1, &noDescriptor, words, 4, &count), 0u);
  const ClearColourTarget wide[2] = {FloatTarget(kTestFormatFloat32, 0, 0, 0, 0), FloatTarget(89, 0, 0, 0, 0)};
  EXPECT_EQ(PackClearColours(2, wide, words, 4, &count), 0u);   // five words into four
  EXPECT_EQ(count, 77u);
}

}  // namespace
