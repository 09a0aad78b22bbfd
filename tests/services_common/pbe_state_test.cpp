// PBE words of the formats in use, worked out by hand, each field of the packing alone, and
// the vertex-output limits on both sides of every boundary.
#include <gtest/gtest.h>

#include "pbe_state.h"
#include "test_pixel_formats.h"

namespace {

// Everything one packing call produces, gathered so that a test can compare the words of two
// calls. The source mode is included because the packer writes it back into the surface
// description, not into the words.
struct Packed {
  uint32_t emit[2];
  uint64_t state[3];
  uint32_t sourceMode;
};

// The surface is taken by value since PackPBEState modifies it; the caller's description stays
// usable for another call. The result starts zeroed, so a word the packer failed to write would
// read as 0.
Packed Pack(PBESurfaceDesc surface, const PBERenderDesc &render)
{
  Packed p{};
  PackPBEState(&surface, &render, p.emit, p.state);
  p.sourceMode = surface.sourceMode;
  return p;
}

// The address is chosen to reach both emit words: 0x12345678c0 >> 2 is 0x48d159e30, whose low 32
// bits go to word 0 and whose remaining 4 goes to the low bits of word 1. The stride of 1024 packs
// as 511.
PBESurfaceDesc Surface640x480(uint32_t format)
{
  PBESurfaceDesc s{};
  s.pixelFormat = format;
  s.narrowChannelFlag = 1;
  s.address = 0x12345678c0ull;
  s.stride = 1024;
  s.width = 640;
  s.height = 480;
  return s;
}

// The limits are inclusive, so 640 x 480 gives 639 and 479. Both minimums stay 0.
PBERenderDesc Render640x480()
{
  PBERenderDesc r{};
  r.xMax = 639;
  r.yMax = 479;
  return r;
}

// One row of inputs and hand-computed words. There is no column for state word 2 or the source
// mode, because the test expects 0 for both in each row.
struct WorkedCase {
  const char *name;
  uint32_t format, layout, compression;
  uint32_t emit0, emit1;
  uint64_t state0, state1;
};

// Layout 1 adds bit 32 to state word 0 and the size logarithms to state word 1: 640 gives 10 in
// the top four bits and 480 gives 9 at bit 28. Compression 3 and 8 leave the word as it is without
// compression. Compression 6 and 7 reuse the low bits of 4 and 5 and add bit 60.
TEST(PackPBEState, WorkedExamples)
{
  const WorkedCase cases[] = {
    {"format 89, layout 0", 89, 0, 0, 0x8d159e30, 0x82004, 0x20007fc60a00000ull, 0x27f000001dfull},
    {"format 89, layout 1", 89, 1, 0, 0x8d159e30, 0x82004, 0x20007fd60a00000ull, 0xa000027f900001dfull},
    {"format 85", 85, 0, 0, 0x8d159e30, 0x82a04, 0x20007fc80a00000ull, 0x27f000001dfull},
    {"compression 1", 89, 0, 1, 0x8d159e30, 0x82004, 0x20007fc60a00008ull, 0x27f000001dfull},
    {"compression 2", 89, 0, 2, 0x8d159e30, 0x82004, 0x20007fc60a0000cull, 0x27f000001dfull},
    {"compression 3", 89, 0, 3, 0x8d159e30, 0x82004, 0x20007fc60a00000ull, 0x27f000001dfull},
    {"compression 4", 89, 0, 4, 0x8d159e30, 0x82004, 0x20007fc60a0000aull, 0x27f000001dfull},
    {"compression 5", 89, 0, 5, 0x8d159e30, 0x82004, 0x20007fc60a0000eull, 0x27f000001dfull},
    {"compression 6", 89, 0, 6, 0x8d159e30, 0x82004, 0x120007fc60a0000aull, 0x27f000001dfull},
    {"compression 7", 89, 0, 7, 0x8d159e30, 0x82004, 0x120007fc60a0000eull, 0x27f000001dfull},
    {"compression 8", 89, 0, 8, 0x8d159e30, 0x82004, 0x20007fc60a00000ull, 0x27f000001dfull},
  };
  for (const WorkedCase &c : cases) {
    SCOPED_TRACE(c.name);
    PBESurfaceDesc s = Surface640x480(c.format);
    s.memoryLayout = c.layout;
    s.compressionMode = c.compression;
    const Packed p = Pack(s, Render640x480());
    EXPECT_EQ(p.emit[0], c.emit0);
    EXPECT_EQ(p.emit[1], c.emit1);
    EXPECT_EQ(p.state[0], c.state0);
    EXPECT_EQ(p.state[1], c.state1);
    EXPECT_EQ(p.state[2], 0u);
    EXPECT_EQ(p.sourceMode, 0u);  // no PBE row of these sets flag bit 1
  }
}

// Fixed bit 57, the swizzle of format 89 and the stride are all that state word 0 may hold here.
// State word 1 has just the two maximums, since layout 0 stores no size logarithms.
TEST(PackPBEState, PlainLayoutHoldsOnlyFixedBitSwizzleAndStride)
{
  PBESurfaceDesc s = Surface640x480(89);
  const Packed p = Pack(s, Render640x480());
  EXPECT_EQ(p.state[0], 0x0200000000000000ull | 0x60a00000ull | (uint64_t)511 << 34);
  EXPECT_EQ(p.state[1], (uint64_t)639 << 32 | 479);
}

// 0 - 1 wraps to all ones, and the 16-bit mask keeps that from spilling into the rotation bits at
// 50.
TEST(PackPBEState, StrideZeroFillsTheStrideField)
{
  PBESurfaceDesc s = Surface640x480(89);
  s.stride = 0;
  EXPECT_EQ((Pack(s, Render640x480()).state[0] >> 34) & 0xffff, 0xffffu);
}

// Layouts 1 and 2 are the ones that store logarithms. A size of 0 has no logarithm and must behave
// like 1, giving 0 in the width, height and depth fields.
TEST(PackPBEState, WidthAndHeightOfZeroOrOneGiveNoSizeBits)
{
  for (uint32_t layout : {1u, 2u}) {
    for (uint32_t size : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " size " << size);
      PBESurfaceDesc s = Surface640x480(89);
      s.memoryLayout = layout;
      s.width = s.height = s.depth = size;
      const Packed p = Pack(s, Render640x480());
      EXPECT_EQ(p.state[1] >> 60, 0u);
      EXPECT_EQ((p.state[1] >> 28) & 0xf, 0u);
      EXPECT_EQ((p.state[0] >> 52) & 0xf, 0u);
    }
  }
}

TEST(PackPBEState, DummyAddressFillsTheHighAddressBits)
{
  PBESurfaceDesc s = Surface640x480(89);
  s.address = 0xffbababab0ull;
  const Packed p = Pack(s, Render640x480());
  EXPECT_EQ(p.emit[0], (uint32_t)(0xffbababab0ull >> 2));
  EXPECT_EQ(p.emit[1] & 0x3f, 0x3fu);
}

// Shifted down by 34, address bits 52 and up would land on bit 18 and above of emit word 1, over
// the narrow-channel bit 19 and the high half. The mask must drop them.
TEST(PackPBEState, AddressBeyondFortyBitsStaysInItsField)
{
  PBESurfaceDesc s = Surface640x480(89);
  const uint32_t plain = Pack(s, Render640x480()).emit[1];
  s.address |= 0xfff0000000000000ull;
  EXPECT_EQ(Pack(s, Render640x480()).emit[1], plain);
}

// One input at a time: exactly the bits of its field change against the all-zero packing.
struct FieldCase {
  const char *name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing. Each one
  // changes a single input on fresh copies of the base descriptions.
  void (*set)(PBESurfaceDesc &, PBERenderDesc &);
  int word;            // 0, 1: emit words; 2, 3: state words 0, 1
  // The XOR against the base packing, so bits that are set in both, such as bit 57 and the
  // swizzle, cancel out.
  uint64_t changed;
};

// Many inputs are all ones on purpose, to show that they are cut to their field. The four limits
// fill state word 1 without gaps around the size fields: yMax at bits 0-13, yMin at 14-27, height
// at 28-31, xMax at 32-45, xMin at 46-59 and width at 60-63. A limit wider than 14 bits would
// corrupt its neighbour.
TEST(PackPBEState, EachFieldChangesOnlyItsBits)
{
  const FieldCase cases[] = {
    {"address bits 2-33", [](PBESurfaceDesc &s, PBERenderDesc &) { s.address = 0x3fffffffcull; }, 0, 0xffffffffull},
    {"address bits 34-39", [](PBESurfaceDesc &s, PBERenderDesc &) { s.address = 0xfc00000000ull; }, 1, 0x3full},
    {"emit bit 6", [](PBESurfaceDesc &s, PBERenderDesc &) { s.emitBit6Flag = 1; }, 1, 0x40ull},
    {"emit code", [](PBESurfaceDesc &, PBERenderDesc &r) { r.emitCode = 3; }, 1, 0xc000ull},
    {"emit high", [](PBESurfaceDesc &, PBERenderDesc &r) { r.emitHigh = 0xffff; }, 1, 0xffff0000ull},
    {"narrow channel", [](PBESurfaceDesc &s, PBERenderDesc &) { s.narrowChannelFlag = 1; }, 1, 0x80000ull},
    {"compression", [](PBESurfaceDesc &s, PBERenderDesc &) { s.compressionMode = 5; }, 2, 0xeull},
    {"base value", [](PBESurfaceDesc &, PBERenderDesc &r) { r.baseValue = 0xffffffff; }, 2, 0x3fffull << 6},
    {"layout 4", [](PBESurfaceDesc &s, PBERenderDesc &) { s.memoryLayout = 4; }, 2, 3ull << 32},
    {"stride", [](PBESurfaceDesc &s, PBERenderDesc &) { s.stride = 0; }, 2, 0xffffull << 34},
    {"rotation", [](PBESurfaceDesc &, PBERenderDesc &r) { r.rotation = 3; }, 2, 3ull << 50},
    {"bit 56", [](PBESurfaceDesc &s, PBERenderDesc &) { s.stateBit56Flag = 1; }, 2, 1ull << 56},
    {"yMax", [](PBESurfaceDesc &, PBERenderDesc &r) { r.yMax = 0xffffffff; }, 3, 0x3fffull},
    {"yMin", [](PBESurfaceDesc &, PBERenderDesc &r) { r.yMin = 0xffffffff; }, 3, 0x3fffull << 14},
    {"xMax", [](PBESurfaceDesc &, PBERenderDesc &r) { r.xMax = 0xffffffff; }, 3, 0x3fffull << 32},
    {"xMin", [](PBESurfaceDesc &, PBERenderDesc &r) { r.xMin = 0xffffffff; }, 3, 0x3fffull << 46},
  };
  // Format 89 with stride 1 (stride field 0) as the base; every field is 0 there.
  PBESurfaceDesc base{};
  base.pixelFormat = 89;
  base.stride = 1;
  PBERenderDesc baseRender{};
  const Packed b = Pack(base, baseRender);
  for (const FieldCase &c : cases) {
    SCOPED_TRACE(c.name);
    PBESurfaceDesc s = base;
    PBERenderDesc r = baseRender;
    c.set(s, r);
    const Packed p = Pack(s, r);
    const uint64_t got[4] = {p.emit[0], p.emit[1], p.state[0], p.state[1]};
    const uint64_t was[4] = {b.emit[0], b.emit[1], b.state[0], b.state[1]};
    // All four words are compared, so a bit that moves in the wrong word fails as well as a
    // missing one.
    for (int w = 0; w < 4; w++)
      EXPECT_EQ(got[w] ^ was[w], w == c.word ? c.changed : 0u) << "word " << w;
    EXPECT_EQ(p.state[2], 0u);
  }
}

// Width and height logarithms belong to layouts 1 and 2, the depth logarithm to layout 2 alone.
// Layout 3 packs as 0 in the layout field, while layout 4 takes the code 3 in the field test
// above.
TEST(PackPBEState, SizeFieldsOfLayoutsOneAndTwo)
{
  PBESurfaceDesc s{};
  s.pixelFormat = 89;
  s.stride = 1;
  s.width = 1000;    // ceil(log2) 10
  s.height = 17;     // 5
  s.depth = 3;       // 2
  PBERenderDesc r{};
  for (uint32_t layout : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(layout);
    s.memoryLayout = layout;
    const Packed p = Pack(s, r);
    const bool sized = layout == 1 || layout == 2;
    EXPECT_EQ(p.state[1] >> 60, sized ? 10u : 0u);
    EXPECT_EQ((p.state[1] >> 28) & 0xf, sized ? 5u : 0u);
    EXPECT_EQ((p.state[0] >> 52) & 0xf, layout == 2 ? 2u : 0u);
    EXPECT_EQ((p.state[0] >> 32) & 3, layout == 3 ? 0u : layout);
  }
}

// The logarithm rounds up, so 3 gives 2. Above 32768 it reaches 16, which the four-bit field
// stores as 0, the same as for a size of 1.
TEST(PackPBEState, CeilLog2KeepsFourBits)
{
  EXPECT_EQ(PBECeilLog2(0), 0u);
  EXPECT_EQ(PBECeilLog2(1), 0u);
  EXPECT_EQ(PBECeilLog2(2), 1u);
  EXPECT_EQ(PBECeilLog2(3), 2u);
  EXPECT_EQ(PBECeilLog2(32768), 15u);
  EXPECT_EQ(PBECeilLog2(32769), 0u);  // 16 keeps its low four bits
}

// Formats that the built-in table does not carry, through the test table.
TEST(PackPBEState, FormatClassesOfTheTestTable)
{
  // Must exist before the first Pack call, because the formats below are looked up in the table it
  // provides for the length of this test.
  ScopedTestPixelFormats formats;
  PBERenderDesc r{};
  struct Case { uint32_t format; uint32_t narrow; uint32_t bit19; uint32_t sourceMode; uint64_t sourceBits; };
  // In each row the narrow flag is the opposite of the expected bit 19, so a packer that merely
  // copied the flag would fail all of them.
  const Case cases[] = {
    {kTestFormatInteger, 0, 1, 0, 0},       // integer formats always set bit 19
    {kTestFormatFloat, 1, 0, 0, 0},         // float formats never do
    {kTestFormatSourceMode, 1, 0, 3, 0x10}, // PBE flag bit 1: source mode 3
    {kTestFormatTwoChannel, 1, 0, 3, 0x30}, // two channels: bits 4 and 5
    {kTestFormatPbeFlag2, 0, 1, 0, 0},      // PBE flag bit 2
    {kTestFormatWide, 1, 0, 0, 0},          // 10-bit channels are not narrow
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    PBESurfaceDesc s{};
    s.pixelFormat = c.format;
    s.narrowChannelFlag = c.narrow;
    s.stride = 1;
    const Packed p = Pack(s, r);
    EXPECT_EQ((p.emit[1] >> 19) & 1, c.bit19);
    EXPECT_EQ(p.sourceMode, c.sourceMode);
    EXPECT_EQ(p.state[0] & 0x30, c.sourceBits);
  }
}

// The field test cannot cover this flag, since its base format 89 ignores it.
TEST(PackPBEState, Bit58OnlyForPackedFormats)
{
  PBERenderDesc r{};
  for (uint32_t format : {85u, 89u}) {
    PBESurfaceDesc s{};
    s.pixelFormat = format;
    s.stride = 1;
    s.stateBit58Flag = 1;
    EXPECT_EQ((Pack(s, r).state[0] >> 58) & 1, format == 85 ? 1u : 0u) << format;
  }
}

// A format missing from the tables is still packed, not refused. Its width counts as eight, so the
// narrow flag reaches bit 19, and state word 0 keeps fixed bit 57 with no swizzle.
TEST(PackPBEState, FormatWithoutRowsPacksZeroFieldsAndWidthEight)
{
  PBESurfaceDesc s{};
  s.pixelFormat = 1;   // no PBE row, no descriptor
  s.narrowChannelFlag = 1;
  s.stride = 1;
  PBERenderDesc r{};
  const Packed p = Pack(s, r);
  EXPECT_EQ(p.emit[1], 1u << 19);
  EXPECT_EQ(p.state[0], 1ull << 57);
}

// s grows in steps of 4, so 52 and 56, 76 and 80, 108 and 112, 172 and 176, 252 and 256 are direct
// neighbours across a limit. The two results do not always change together: at 56 just the first
// drops, at 176 just the second.
TEST(CalcVertexOutputLimits, BothSidesOfEveryBoundary)
{
  // s = 4 (outputCount + 1) without the extended flag, 4 (outputCount + 5) with it.
  struct Case { uint32_t count, extended, first, second; };
  const Case cases[] = {
    {4, 1, 31, 16},          // s = 36, the writers' call
    {8, 1, 31, 16},          // 52
    {12, 0, 31, 16},         // 52
    {9, 1, 15, 16},          // 56
    {13, 0, 15, 16},         // 56
    {14, 1, 15, 16},         // 76
    {15, 1, 11, 12},         // 80
    {22, 1, 11, 12},         // 108
    {23, 1, 7, 8},           // 112
    {38, 1, 7, 8},           // 172
    {39, 1, 7, 4},           // 176
    {58, 1, 7, 4},           // 252
    {59, 1, 3, 2},           // 256
    {63, 0, 3, 2},           // 256
    {1000, 0, 3, 2},
  };
  for (const Case &c : cases) {
    uint32_t first = 0, second = 0;
    EXPECT_EQ(CalcVertexOutputLimits(c.count, c.extended, &first, &second), 1u);
    EXPECT_EQ(first, c.first) << c.count << "/" << c.extended;
    EXPECT_EQ(second, c.second) << c.count << "/" << c.extended;
  }
}

}  // namespace
