// The surface, tile and budget arithmetic: worked values and the guards against division by
// zero, wrap-around and shifts past the word.
#include <gtest/gtest.h>

#include "pbe_state.h"

namespace {

// The outputs start at values other than the expected ones, so each match shows a write. The
// budget is 4608 / (vertices x s), with s = 4 x (outputs + 5) = 36 for four extended outputs. The
// last flag decides what a budget of 32 gives: a count of 16 when set, 0 when clear.
TEST(PBEArithmetic, VertexBatchBudget)
{
  uint32_t count = 99, a = 0, b = 99;
  // 4 outputs, extended: s = 36; 4608 / (4 x 36) = 32.
  EXPECT_EQ(CalcVertexBatchBudget(4, 4, 1, 1, &count, &a, &b), 1u);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(a, 63u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(CalcVertexBatchBudget(4, 4, 1, 0, &count, &a, &b), 1u);
  EXPECT_EQ(count, 0u);                  // 32 is not below 32
  EXPECT_EQ(CalcVertexBatchBudget(4, 8, 1, 0, &count, &a, &b), 1u);
  EXPECT_EQ(count, 16u);                 // 4608 / 288
  EXPECT_EQ(CalcVertexBatchBudget(4, 0, 1, 0, &count, &a, &b), 0u);
  EXPECT_EQ(count, 1u);                  // no vertices: budget 0
  // 4608 / (1000 x 36) truncates to 0, so too many vertices end like none at all: result 0 and a
  // count of 1.
  EXPECT_EQ(CalcVertexBatchBudget(4, 1000, 1, 1, &count, &a, &b), 0u);
  EXPECT_EQ(count, 1u);
}

// The limit is (n / 2 + 3072) / n x 4, capped at 16, which is why 1 gives 16 and not 12288. For
// 1000 it is 3 x 4 = 12. At 0xffffffff the sum stays below the divisor and the quotient is 0.
TEST(PBEArithmetic, PerOutputLimit)
{
  EXPECT_EQ(CalcPerOutputLimit(0), 16u);
  EXPECT_EQ(CalcPerOutputLimit(1), 16u);
  EXPECT_EQ(CalcPerOutputLimit(1000), ((500u + 3072u) / 1000u) * 4u);
  EXPECT_EQ(CalcPerOutputLimit(0xffffffffu), 0u);
}

TEST(PBEArithmetic, BatchLimitRefusesZeroCounts)
{
  uint32_t total = 7, single = 7;
  EXPECT_EQ(CalcBatchLimit(2, 0, 0, 3, 100, 50, &total, &single), 0u);
  EXPECT_EQ(CalcBatchLimit(2, 0, 3, 0, 100, 50, &total, &single), 0u);
  // A refusal returns before it writes either output, so the starting 7 is still there.
  EXPECT_EQ(total, 7u);
  // per = 32 / 2 = 16; limit = min(2 x 3 x 16, 100) / 3 / 2 = 16; count = min(50 / 2, 16).
  EXPECT_EQ(CalcBatchLimit(2, 0, 2, 3, 100, 50, &total, &single), 1u);
  EXPECT_EQ(total, 96u);
  EXPECT_EQ(single, 16u);
  // per of 0 counts as 1; a count of 32 or more leaves the single output alone.
  single = 7;
  EXPECT_EQ(CalcBatchLimit(0, 0, 1, 1, 4096, 4096, &total, &single), 1u);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(CalcBatchLimit(1, 0, 1, 1, 4096, 4096, &total, &single), 1u);
  EXPECT_EQ(total, 32u);
  // This 1 comes from the call before. The last call reaches 32, writes the total and leaves this
  // output as it was.
  EXPECT_EQ(single, 1u);
}

TEST(PBEArithmetic, SharedBudgetGuardsItsDivisors)
{
  EXPECT_EQ(CalcSharedBudget(0xffffffffu, 0), 0u);
  // All ones takes a path of its own: doubling it would pass 32 bits, as 0x80000000 does below,
  // and that gives 0.
  EXPECT_EQ(CalcSharedBudget(0xffffffffu, 2), 1536u);
  EXPECT_EQ(CalcSharedBudget(0xffffffffu, 9), 768u);
  EXPECT_EQ(CalcSharedBudget(0, 5), 4u);
  EXPECT_EQ(CalcSharedBudget(1000, 5), 3u);
  EXPECT_EQ(CalcSharedBudget(0x80000000u, 5), 0u);   // 2a passes 32 bits
}

// The amount taken from 40 is (16a + 138) >> 6. For 151 it is 2554 >> 6 = 39 and leaves 1, for 155
// it is 40 and leaves 0, and for 156 it is 41, where an unsigned difference would become huge.
TEST(PBEArithmetic, RegisterBudgetNeverWraps)
{
  EXPECT_EQ(CalcRegisterBudget(0, 1), 10u);     // (40 - 2) capped
  EXPECT_EQ(CalcRegisterBudget(100, 4), (40u - ((1600u + 138u) >> 6)) / 4u);
  EXPECT_EQ(CalcRegisterBudget(151, 1), 1u);
  EXPECT_EQ(CalcRegisterBudget(155, 1), 0u);
  EXPECT_EQ(CalcRegisterBudget(156, 1), 0u);    // the difference would fall below zero
  // In 32 bits 16a + 138 would wrap to 122 here, and the largest input would get the full budget
  // of 10.
  EXPECT_EQ(CalcRegisterBudget(0xffffffffu, 1), 0u);
  EXPECT_EQ(CalcRegisterBudget(10, 0), 0u);
}

// Counts round up, so a width of 17 needs two tiles of 16. Layout 3 is refused with all three
// outputs set to zero, not left at 9. In the last case, adding 15 to the width before dividing
// would wrap to 0 tiles instead of 0x10000000.
TEST(PBEArithmetic, TileCounts)
{
  struct Case { uint32_t layout, w, h, x, y, factor, result; };
  const Case cases[] = {
    {0, 640, 480, 40, 30, 1, 1}, {1, 17, 1, 2, 1, 1, 1}, {2, 16, 16, 1, 2, 1, 1},
    {4, 16, 16, 2, 2, 2, 1}, {3, 16, 16, 0, 0, 0, 0}, {0, 0xffffffffu, 0, 0x10000000u, 0, 1, 1},
  };
  for (const Case &c : cases) {
    uint32_t x = 9, y = 9, f = 9;
    EXPECT_EQ(CalcTileCounts(c.layout, c.w, c.h, &x, &y, &f), c.result) << c.layout;
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(f, c.factor);
  }
}

// Every tile here larger than 1 x 1 covers 256 bytes: 64 x 4 at 8 bits, 32 x 4 at 16 bits, 16 x 4
// at 32 bits. Rotation 1 swaps the sides, 16 x 4 to 4 x 16.
TEST(PBEArithmetic, CompressionTilesAndRounding)
{
  struct Case { uint32_t mode, bpp, layout, rotation, w, h; };
  const Case cases[] = {
    {2, 8, 0, 0, 64, 4}, {5, 16, 1, 0, 32, 4}, {7, 32, 0, 0, 16, 4}, {7, 32, 0, 1, 4, 16},
    {1, 8, 1, 0, 16, 16}, {4, 16, 1, 0, 8, 16}, {6, 32, 1, 0, 8, 8}, {1, 8, 0, 0, 32, 8},
    {4, 16, 0, 3, 8, 16}, {6, 32, 0, 0, 8, 8}, {1, 8, 2, 0, 1, 1}, {3, 8, 0, 0, 1, 1}, {0, 8, 0, 0, 1, 1},
  };
  for (const Case &c : cases) {
    uint32_t w = 0, h = 0;
    CalcCompressionTile(c.mode, c.bpp, c.layout, c.rotation, &w, &h);
    EXPECT_EQ(w, c.w) << c.mode << "/" << c.bpp << "/" << c.layout << "/" << c.rotation;
    EXPECT_EQ(h, c.h) << c.mode << "/" << c.bpp << "/" << c.layout << "/" << c.rotation;
  }
  uint32_t w = 0, h = 0;
  EXPECT_EQ(RoundToCompressionTile(2, 8, 0, 0, 100, 5, &w, &h), 1u);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(RoundRotatedToCompressionTile(2, 8, 0, 1, 100, 5, &w, &h), 1u);
  EXPECT_EQ(w, 8u);     // height 5 on a tile 4 wide
  EXPECT_EQ(h, 128u);   // width 100 on a tile 64 high
  // The next multiple of 64 above 0xffffffff is 2^32, which has no 32-bit form, so the call
  // refuses.
  EXPECT_EQ(RoundToCompressionTile(2, 8, 0, 0, 0xffffffffu, 1, &w, &h), 0u);
}

TEST(PBEArithmetic, ModeAlignedSizes)
{
  uint32_t size = 1;
  EXPECT_EQ(CalcModeAlignedSize(1, 33, &size), 1u);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(CalcModeAlignedSize(2, 129, &size), 1u);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(CalcModeAlignedSize(3, 257, &size), 1u);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(CalcModeAlignedSize(4, 257, &size), 1u);
  // Mode 4 succeeds with a size of 0, so only the return value tells success from failure.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CalcModeAlignedSize(2, 0xffffffffu, &size), 0u);   // past 32 bits
  EXPECT_EQ(CalcModeAlignedSize(1, 0xffffffffu, &size), 0u);
}

// The ratio is 5120 / (256a), at most 10: 1 would give 20 and is capped, 2 gives exactly 10.
// 0x01000000 x 256 wraps to 0 in 32 bits and would become a zero divisor.
TEST(PBEArithmetic, SampleRatioGuardsZero)
{
  EXPECT_EQ(CalcSampleRatio(0), 0u);
  EXPECT_EQ(CalcSampleRatio(1), 10u);
  EXPECT_EQ(CalcSampleRatio(2), 10u);
  EXPECT_EQ(CalcSampleRatio(3), 5120u / 768u);
  EXPECT_EQ(CalcSampleRatio(0x01000000u), 0u);   // a x 256 past 32 bits
}

// Bit 2 is set in each word, bit 0 appears when the first argument is 4, and a run of ones as long
// as the second argument starts at bit 3. Shifting a 32-bit value by 32 or more is undefined, so
// long runs need their own path.
TEST(PBEArithmetic, SampleMaskWordShiftsStayDefined)
{
  EXPECT_EQ(CalcSampleMaskWord(4, 0), 5u);
  EXPECT_EQ(CalcSampleMaskWord(1, 2), 4u | 3u << 3);
  EXPECT_EQ(CalcSampleMaskWord(1, 31), 4u | 0x7fffffffu << 3);
  EXPECT_EQ(CalcSampleMaskWord(1, 32), 0xfffffffcu);
  EXPECT_EQ(CalcSampleMaskWord(4, 200), 0xfffffffdu);
}

// The flag is set when 256a / b is not zero, with a b of 0 counted as 4. The first argument 24
// gives 1 even against 0xffffffff, where that quotient would be 0.
TEST(PBEArithmetic, Layout16Flag)
{
  EXPECT_EQ(CalcLayout16Flag(0, 0), 0u);
  EXPECT_EQ(CalcLayout16Flag(1, 0), 1u);       // 256 / 4
  EXPECT_EQ(CalcLayout16Flag(23, 5889), 0u);   // 5888 / 5889
  EXPECT_EQ(CalcLayout16Flag(1, 512), 0u);     // 256 / 512
  EXPECT_EQ(CalcLayout16Flag(24, 0xffffffffu), 1u);
}

// The field holds the smaller count minus one at bit 12 and is ORed in, so bit 0 of the word
// survives. A smaller count of 0 leaves the word alone. For 9 and 9 the value 8 saturates at 3;
// masking it to two bits would give 0.
TEST(PBEArithmetic, MinCountFieldAndConstants)
{
  uint32_t word = 1;
  OrMinCountField(7, 3, &word);
  EXPECT_EQ(word, 1u | 2u << 12);
  OrMinCountField(0, 3, &word);
  EXPECT_EQ(word, 1u | 2u << 12);
  word = 0;
  OrMinCountField(9, 9, &word);
  EXPECT_EQ(word, 3u << 12);
  EXPECT_EQ(PBEConstantZero(), 0u);
  EXPECT_EQ(PBEConstantPageSize(), 4096u);
}

}  // namespace
