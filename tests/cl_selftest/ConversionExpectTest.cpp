// What the conversions test expects of the device, per rounding mode, at the edges.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>

#include "conversion_expect.h"

namespace {

// Pairs a host rounding mode with the OpenCL suffix for it, which is used only to label failures.
struct Mode {
    int mode;
    const char *name;
};
const Mode kModes[] = {{FE_TOWARDZERO, "rtz"}, {FE_TONEAREST, "rte"}, {FE_UPWARD, "rtp"},
                       {FE_DOWNWARD, "rtn"}};

class ConversionExpect : public ::testing::Test {
protected:
    // The rounding mode outlives a test body, and a failed ASSERT leaves the body early. Restoring
    // it here keeps the last mode from leaking into later tests of the same process.
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

TEST_F(ConversionExpect, BoundsSaturateInEveryMode)
{
    // Every input below is a whole number, so the mode has nothing to round and the results must
    // be identical in all four passes.
    for (const Mode &m : kModes) {
        // If the mode can't be set, the checks would run in the previous mode and prove nothing,
        // so the test stops.
        ASSERT_EQ(std::fesetround(m.mode), 0);
        // 2^31 has no int: saturated, as the device does, never the host's (int) of it.
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_INT, 2147483648.0f), INT_MAX) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_INT, 4e9f), INT_MAX) << m.name;
        // -2^31 is exactly INT_MIN, so this bound is reached without clamping; the next line goes
        // past it.
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_INT, -2147483648.0f), INT_MIN) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_INT, -3e9f), INT_MIN) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_UINT, 4294967296.0f), 0xFFFFFFFFll) << m.name;
        // 2^31 is too large for an int but fits a uint, so it must come through unchanged and not
        // stop at INT_MAX.
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_UINT, 2147483648.0f), 2147483648ll) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_UINT, -1.0f), 0) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_USHORT, 65536.0f), 0xFFFF) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_USHORT, -5.0f), 0) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_SHORT, 40000.0f), 32767) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_SHORT, -40000.0f), -32768) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_UCHAR, 256.0f), 255) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_CHAR, -129.0f), -128) << m.name;
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_CHAR, 128.0f), 127) << m.name;
    }
}

TEST_F(ConversionExpect, FractionsFollowTheRoundingMode)
{
    struct Case {
        int mode;
        float v;
        int64_t expected;
    };
    // 2.5 and 3.5 are ties, which FE_TONEAREST sends to the even neighbour: 2 and 4. The negative
    // value separates downward (-3) from toward zero (-2), which agree on 2.5.
    const Case cases[] = {
        {FE_TOWARDZERO, 2.5f, 2}, {FE_TONEAREST, 2.5f, 2},  {FE_UPWARD, 2.5f, 3},
        {FE_DOWNWARD, 2.5f, 2},   {FE_TOWARDZERO, -2.5f, -2}, {FE_TONEAREST, 3.5f, 4},
        {FE_UPWARD, -2.5f, -2},   {FE_DOWNWARD, -2.5f, -3},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(std::fesetround(c.mode), 0);
        EXPECT_EQ(ExpectedFromFloat(CONVERT_TO_INT, c.v), c.expected) << c.mode << " " << c.v;
    }
}

TEST_F(ConversionExpect, IntegersToFloatRoundInTheMode)
{
    // 2^24 + 1 lies between two floats.
    const struct {
        // The neighbours are 16777216 and 16777218. The value is exactly halfway, and the tie goes
        // to 16777216, whose significand is even; only upward gives the larger one.
        int mode;
        float expected;
    } cases[] = {{FE_TOWARDZERO, 16777216.0f}, {FE_TONEAREST, 16777216.0f},
                 {FE_UPWARD, 16777218.0f}, {FE_DOWNWARD, 16777216.0f}};
    for (const auto &c : cases) {
        ASSERT_EQ(std::fesetround(c.mode), 0);
        EXPECT_EQ(IntToFloat(16777217), c.expected) << c.mode;
        // With the sign turned, upward now moves toward zero, so downward alone reaches -16777218.
        EXPECT_EQ(IntToFloat(-16777217), c.mode == FE_DOWNWARD ? -16777218.0f : -16777216.0f)
            << c.mode;
    }
}

TEST_F(ConversionExpect, IntegersSaturateToNarrowerTypes)
{
    // No mode is set here: integer to integer conversion has no fraction to round, only a range to
    // clamp to.
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_UINT, -7), 0);
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_UINT, INT_MAX), INT_MAX);
    // Clamping is told apart from wrapping: 70000 cut to 16 bits would be 4464, and 300 cut to 8
    // bits would be 44.
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_USHORT, 70000), 65535);
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_SHORT, -70000), -32768);
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_UCHAR, 300), 255);
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_CHAR, -300), -128);
    // A value inside the range passes unchanged.
    EXPECT_EQ(ExpectedFromInt(CONVERT_TO_CHAR, 100), 100);
}

} // namespace
