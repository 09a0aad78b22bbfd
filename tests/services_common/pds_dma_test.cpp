// DMA loads: the chunking of both formats, the descriptor fields, the counters and the
// refusals.
#include <gtest/gtest.h>

#include <vector>

#include "pds_dma.h"
#include "pds_program.h"
#include "pds_test_support.h"

namespace {

// Runs one load through all three modes and keeps the results for inspection. Code and data go to
// separate buffers, so an index in one never depends on the size of the other.
struct Load {
  uint32_t cursor = 0, dataSize = 0, codeSize = 0;
  SentinelBuffer code, data;
  uint32_t *codeEnd = nullptr, *dataEnd = nullptr;
  // Each pass restarts from the same counters because every mode advances them. The result is true
  // when the code and data passes end on the counts of the sizing pass, which a caller relies on
  // to reserve room.
  bool Run(uint32_t unitMode, uint32_t dest, uint64_t address, uint32_t length, uint32_t wait, uint32_t start = 0)
  {
    // Mode 0 counts; modes 1 and 2 then start from the same counters.
    cursor = start;
    dataSize = codeSize = 0;
    if (PDSAddDMA(unitMode, dest, address, length, &cursor, &dataSize, &codeSize, nullptr, wait, PDS_MODE_SIZES))
      return false;
    const uint32_t counted[3] = {cursor, dataSize, codeSize};
    uint32_t c = start, d = 0, s = 0;
    codeEnd = PDSAddDMA(unitMode, dest, address, length, &c, &d, &s, code.data(), wait, PDS_MODE_CODE);
    c = start, d = 0, s = 0;
    dataEnd = PDSAddDMA(unitMode, dest, address, length, &c, &d, &s, data.data(), wait, PDS_MODE_DATA);
    return c == counted[0] && d == counted[1] && s == counted[2];
  }
  // A descriptor is 64 bits wide and stored low word first; the argument is the index of that low
  // word.
  uint64_t Descriptor(uint32_t word) const { return data.words[word] | (uint64_t)data.words[word + 1] << 32; }
};

constexpr uint64_t kBit44 = 1ull << 44;

// The length field has four bits, so one descriptor moves at most 15 dwords and 16 need a second
// one. It continues 15 x 4 = 60 bytes later and at register 4 + 15 = 19. The code words differ in
// their slot, which counts descriptors, not data words.
TEST(PDSAddDMA, FormatBSixteenDwordsMakesTwoDescriptors)
{
  Load l;
  ASSERT_TRUE(l.Run(0, 4, 0x1000, 16, 0));
  EXPECT_EQ(l.cursor, 4u);
  EXPECT_EQ(l.dataSize, 4u);
  EXPECT_EQ(l.codeSize, 2u);
  EXPECT_EQ(l.code.Head(l.code.Touched()), (std::vector<uint32_t>{0xd0800000, 0xd0800001}));
  EXPECT_EQ(l.codeEnd, l.code.data() + 2);
  EXPECT_EQ(l.dataEnd, l.data.data() + 4);
  EXPECT_EQ(l.Descriptor(0), 0x1000ull | 15ull << 40 | kBit44 | 4ull << 46);
  EXPECT_EQ(l.Descriptor(2), (0x1000ull + 60) | 1ull << 40 | kBit44 | 19ull << 46);
}

// Format A counts in pairs of dwords: 40 dwords are 20 pairs, split 6, 6, 6 and 2. Each full chunk
// moves the address by 6 x 8 = 48 bytes and the destination by 6 pairs. The wait word follows
// every kick, not just the last.
TEST(PDSAddDMA, FormatAFortyDwordsMakesChunksOfSixSixSixTwo)
{
  Load l;
  ASSERT_TRUE(l.Run(1, 0, 0x2000, 40, 1));
  EXPECT_EQ(l.codeSize, 8u);   // four kicks, each with its wait
  EXPECT_EQ(l.code.Head(l.code.Touched()),
            (std::vector<uint32_t>{0xd0000000, 0xd1000000, 0xd0000001, 0xd1000000, 0xd0000002, 0xd1000000,
                                   0xd0000003, 0xd1000000}));
  const uint32_t units[4] = {6, 6, 6, 2};
  for (uint32_t i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(l.Descriptor(2 * i), (0x2000ull + 48 * i) | (uint64_t)units[i] << 41 | kBit44 | (6ull * i) << 47);
  }
}

// 14 dwords are 7 pairs, the most the three-bit length holds, so the load stays whole although
// split loads use chunks of 6.
TEST(PDSAddDMA, ShortFormatALoadIsOneChunk)
{
  Load l;
  ASSERT_TRUE(l.Run(1, 2, 0x40, 14, 0));
  EXPECT_EQ(l.codeSize, 1u);
  EXPECT_EQ(l.Descriptor(0), 0x40ull | 7ull << 41 | kBit44 | 1ull << 47);
}

// Descriptors start on even data words. From cursor 3 the load skips word 3, uses 4 and 5 and
// names slot 4 / 2 = 2. The skipped word counts towards the data size, making it 3, but is not
// written.
TEST(PDSAddDMA, OddCursorTakesTheNextEvenPair)
{
  Load l;
  ASSERT_TRUE(l.Run(0, 0, 0x100, 3, 0, 3));
  EXPECT_EQ(l.cursor, 6u);
  EXPECT_EQ(l.dataSize, 3u);
  EXPECT_EQ(l.code.words[0], 0xd0800002u);
  EXPECT_EQ(l.data.words[3], kSentinel);
  EXPECT_EQ(l.Descriptor(4), 0x100ull | 3ull << 40 | kBit44);
}

// The buffer pointer comes back unchanged instead of null, which would mean a refusal. The odd
// cursor is not rounded up, and no wait word is emitted.
TEST(PDSAddDMA, ZeroLengthAddsNothing)
{
  for (uint32_t unitMode : {0u, 1u}) {
    Load l;
    uint32_t c = 1, d = 2, s = 3;
    SentinelBuffer b;
    EXPECT_EQ(PDSAddDMA(unitMode, 0, 0x100, 0, &c, &d, &s, b.data(), 1, PDS_MODE_CODE), b.data());
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(d, 2u);
    EXPECT_EQ(s, 3u);
  }
}

// The whole range is checked, not just its start: register 60 with 5 dwords ends at 64, past a
// six-bit field, and register 62 with 4 dwords ends at pair 32, past a five-bit one. Cursor 256
// means slot 128. A refusal leaves the counters as they were, so earlier loads stay counted.
TEST(PDSAddDMA, Refusals)
{
  struct Case { const char *name; uint32_t unitMode, dest, length, cursor, mode; bool noBuffer; };
  const Case cases[] = {
    {"odd length in format A", 1, 0, 3, 0, 1, false},
    {"odd length of one in format A", 1, 0, 1, 0, 2, false},
    {"odd destination in format A", 1, 1, 4, 0, 1, false},
    {"destination past the pair field", 1, 62, 4, 0, 1, false},
    {"destination past the register field", 0, 60, 5, 0, 2, false},
    {"slot past the kick field", 0, 0, 1, 256, 1, false},
    {"unknown mode", 0, 0, 4, 0, 3, false},
    {"code without a buffer", 0, 0, 4, 0, 1, true},
    {"data without a buffer", 0, 0, 4, 0, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SentinelBuffer b;
    uint32_t cursor = c.cursor, dataSize = 7, codeSize = 9;
    EXPECT_EQ(PDSAddDMA(c.unitMode, c.dest, 0x1000, c.length, &cursor, &dataSize, &codeSize,
                        c.noBuffer ? nullptr : b.data(), 0, c.mode), nullptr);
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(cursor, c.cursor);
    EXPECT_EQ(dataSize, 7u);
    EXPECT_EQ(codeSize, 9u);
  }
  // The last register that fits is accepted.
  Load l;
  EXPECT_TRUE(l.Run(0, 59, 0, 5, 0));
  EXPECT_TRUE(l.Run(1, 60, 0, 4, 0));
}

// The last argument is inverted: 0 sets bit 44. Format A fields sit one bit higher than those of
// format B because they count pairs, so 7 pairs at bit 41 equal 14 dwords at bit 40. The address
// keeps bits 2-39.
TEST(PDSDescriptorEncoders, EachFieldAloneAndMasked)
{
  EXPECT_EQ(PDSEncodeDescriptorA(0, 0, 0, 1), 0u);
  EXPECT_EQ(PDSEncodeDescriptorA(0, 0, 0, 0), kBit44);
  EXPECT_EQ(PDSEncodeDescriptorA(~0ull, 0, 0, 1), 0xfffffffffcull);
  EXPECT_EQ(PDSEncodeDescriptorA(0, ~0u, 0, 1), 7ull << 41);
  EXPECT_EQ(PDSEncodeDescriptorA(0, 0, ~0u, 1), 0x1full << 47);
  EXPECT_EQ(PDSEncodeDescriptorB(~0ull, 0, 0, 1), 0xfffffffffcull);
  EXPECT_EQ(PDSEncodeDescriptorB(0, ~0u, 0, 1), 0xfull << 40);
  EXPECT_EQ(PDSEncodeDescriptorB(0, 0, ~0u, 1), 0x3full << 46);
  EXPECT_EQ(PDSEncodeDescriptorB(0, 0, 0, 0), kBit44);
}

}  // namespace
