// The pixel-format table: the rows of the formats in use, descriptors, hardware rows,
// PBE words and image words worked out by hand, refused ids and the one-time index.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "pixel_formats.h"

namespace {

// A zero in srgb or linear means there is no such counterpart. Family is shared by a linear format
// and its sRGB twin, while concrete is the format's own id in these rows.
struct RowCase {
  uint32_t id, bitsPerPixel, red, green, blue, alpha, family, concrete, srgb, linear, packed, isSrgb;
};

// The pairs 32/33, 89/94 and 90/96 must name each other in both directions. Format 90 has 24 bits
// of colour but 32 bits per pixel, so the pixel size cannot be derived by adding up the channels.
const RowCase kRows[] = {
  {32, 32, 8, 8, 8, 8, 31, 32, 33, 0, 0, 0},
  {85, 16, 5, 6, 5, 0, 85, 85, 0, 0, 1, 0},
  {89, 32, 8, 8, 8, 8, 93, 89, 94, 0, 0, 0},
  {90, 32, 8, 8, 8, 0, 95, 90, 96, 0, 0, 0},
  {33, 32, 8, 8, 8, 8, 31, 33, 0, 32, 0, 1},
  {94, 32, 8, 8, 8, 8, 93, 94, 0, 89, 0, 1},
  {96, 32, 8, 8, 8, 0, 95, 96, 0, 90, 0, 1},
};

TEST(PixelFormatRows, FormatsInUseAndTheIdsTheyName)
{
  for (const RowCase &c : kRows) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PixFmtGetBitsPerPixel(c.id), c.bitsPerPixel);
    EXPECT_EQ(PixFmtGetBytesPerUnit(c.id), c.bitsPerPixel / 8);
    EXPECT_EQ(PixFmtGetRedBits(c.id), c.red);
    EXPECT_EQ(PixFmtGetGreenBits(c.id), c.green);
    EXPECT_EQ(PixFmtGetBlueBits(c.id), c.blue);
    EXPECT_EQ(PixFmtGetAlphaBits(c.id), c.alpha);
    EXPECT_EQ(PixFmtGetFamilyId(c.id), c.family);
    EXPECT_EQ(PixFmtGetConcreteId(c.id), c.concrete);
    EXPECT_EQ(PixFmtGetSRGBCounterpartId(c.id), c.srgb);
    EXPECT_EQ(PixFmtGetLinearCounterpartId(c.id), c.linear);
    EXPECT_EQ(PixFmtIsPacked16(c.id), c.packed);
    EXPECT_EQ(PixFmtIsSRGB(c.id), c.isSrgb);
    // Or-ing the three answers checks with one comparison that each of them is zero.
    EXPECT_EQ(PixFmtIsInteger(c.id) | PixFmtIsFloat(c.id) | PixFmtIsCompressed(c.id), 0u);
    for (uint32_t i = 0; i < 6; ++i)
      EXPECT_EQ(PixFmtGetExtraBits(c.id, i), 0u);
    for (uint32_t t = 0; t < 3; ++t)
      for (uint32_t p = 0; p < 3; ++p)
        EXPECT_EQ(PixFmtGetPlaneValue(c.id, t, p), 0u);
  }
}

TEST(PixelFormatRows, IdsWithoutAFormatAndIdsPastTheTable)
{
  // The list mixes ids inside the table that have no format with ids beyond its end. The largest
  // value would read as -1 in a signed range check, so it shows that the bound is tested as
  // unsigned.
  for (uint32_t id : {0u, 1u, 100u, 253u, 254u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(PixFmtGetBitsPerPixel(id), 0u);
    EXPECT_EQ(PixFmtGetFlags(id), 0u);
    EXPECT_EQ(PixFmtGetFamilyId(id), 0u);
    EXPECT_EQ(PixFmtRowFlag8(id), 0u);
  }
}

TEST(PixelFormatRows, BitsPerPixelSitsAtOffsetFour)
{
  // The row is read as raw bytes because the position of the field is part of what is promised,
  // and a named access would still pass if the field moved. Copying with memcpy avoids an
  // unaligned or wrongly typed read.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&g_pixelFormatRows[85]);
  uint16_t bits = 0;
  std::memcpy(&bits, bytes + 4, 2);
  EXPECT_EQ(bits, 16u);
}

TEST(PixelFormatDescriptors, CopyTheDescriptorOfIdsOneTo252)
{
  PixelFormatDesc d{};
  EXPECT_EQ(PixFmtGetDescriptor(0, &d), 0u);
  EXPECT_EQ(PixFmtGetDescriptor(253, &d), 0u);
  EXPECT_EQ(PixFmtGetDescriptor(89, nullptr), 0u);
  // A non-zero value is planted so that the zero below shows a descriptor really was copied. The
  // return value says that the id is in range, not that a format exists: 252 returns 1 with an
  // empty descriptor.
  d.bitsPerPixel = 7;
  EXPECT_EQ(PixFmtGetDescriptor(252, &d), 1u);
  EXPECT_EQ(d.bitsPerPixel, 0u);  // id 252 has no format

  ASSERT_EQ(PixFmtGetDescriptor(32, &d), 1u);
  EXPECT_EQ(d.channelCount, 4u);
  EXPECT_EQ(d.planeCount, 1u);
  // The sum is 8 when all four channels have type 2, the type that format 85 lists for its three
  // colour channels.
  EXPECT_EQ(d.channelType[0] + d.channelType[1] + d.channelType[2] + d.channelType[3], 8u);
  EXPECT_EQ(d.channelLayout[0], PIXFMT_POS_RED);
  EXPECT_EQ(d.channelLayout[3], PIXFMT_POS_ALPHA);

  ASSERT_EQ(PixFmtGetDescriptor(89, &d), 1u);
  // Format 89 stores blue first and red third, the reverse of format 32, though both have four
  // 8-bit channels.
  EXPECT_EQ(d.channelLayout[0], PIXFMT_POS_BLUE);
  EXPECT_EQ(d.channelLayout[1], PIXFMT_POS_GREEN);
  EXPECT_EQ(d.channelLayout[2], PIXFMT_POS_RED);
  EXPECT_EQ(d.channelLayout[3], PIXFMT_POS_ALPHA);

  ASSERT_EQ(PixFmtGetDescriptor(90, &d), 1u);
  // The fourth channel of this format takes up space but has neither a position nor a type, which
  // is how padding differs from alpha.
  EXPECT_EQ(d.channelLayout[3], 0u);
  EXPECT_EQ(d.channelType[3], PIXFMT_CHANNEL_NONE);

  ASSERT_EQ(PixFmtGetDescriptor(85, &d), 1u);
  EXPECT_EQ(d.channelCount, 3u);
  // Compared for equality, so the packed flag must be the only one set.
  EXPECT_EQ(d.flagByte, PIXFMT_FLAG_PACKED16);
  EXPECT_EQ(d.bitsPerPixel, 16u);
  const uint32_t types[4] = {2, 2, 2, 0};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(d.channelType[i], types[i]);
  EXPECT_EQ(d.channelLayout[0], PIXFMT_POS_BLUE);
  EXPECT_EQ(d.channelLayout[2], PIXFMT_POS_RED);
}

TEST(HardwareRows, ImageRowsByIdAndNoneOutsideTheIndex)
{
  // Both kinds of miss give null: 253 lies outside the index, while 1 lies inside it but has no
  // row. Callers must test the pointer before reading the row.
  EXPECT_EQ(PixFmtGetHWFormat(253), nullptr);
  EXPECT_EQ(PixFmtGetHWFormat(1), nullptr);
  const HWFormatRow *row = PixFmtGetHWFormat(89);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->code, 12u);
  EXPECT_EQ(row->flags, 9u);
  uint16_t code = 0;
  EXPECT_EQ(PixFmtGetHWFormatCode(85, &code), 1u);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(PixFmtGetHWFormatCode(1, &code), 0u);
  // Image flags of 9 have bits 0 and 3 set and bit 2 clear, which these two answers match.
  EXPECT_EQ(PixFmtHWFlag3(32), 1u);
  EXPECT_EQ(PixFmtHWFlag2(32), 0u);
}

TEST(HardwareRows, PbeFormatsWorkedByHand)
{
  // The id is passed by address, and emitBits carries the row's code shifted left by 7, so 0xA00
  // for format 85 stands for code 20.
  struct Case {
    uint32_t id, emitBits;
    uint64_t swizzle;
  } cases[] = {{85, 0xA00, 0x80A00000}, {89, 0, 0x60A00000}, {90, 0, 0x80A00000}, {32, 0, 0x68800000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    PBEFormatInfo info{};
    ASSERT_EQ(PixFmtGetPBEFormat(&c.id, &info), 1u);
    EXPECT_EQ(info.format, 1u);
    EXPECT_EQ(info.emitBits, c.emitBits);
    EXPECT_EQ(info.swizzle, c.swizzle);
    EXPECT_EQ(info.flags, 1u);
  }
  const uint32_t none = 1;
  // Filled with sevens so that a failed look-up can be seen to leave the caller's record as it
  // was.
  PBEFormatInfo untouched{7, 7, 7, 7};
  EXPECT_EQ(PixFmtGetPBEFormat(&none, &untouched), 0u);
  EXPECT_EQ(untouched.emitBits, 7u);
}

TEST(HardwareRows, ImageWordsWorkedByHand)
{
  // code << 27 | s0 << 14 | s1 << 11 | s2 << 8 | s3 << 5, word 1 = 0 (flag bits 1 and 7 clear).
  struct Case {
    uint32_t id;
    // For format 89, code 12 gives 0x60000000 and the selectors 2, 1, 0, 3 give 0x8000 + 0x800 + 0
    // + 0x60, together 0x60008860. Format 90 differs only in its last selector, 4 instead of 3,
    // which turns 0x60 into 0x80.
    uint64_t word0;
  } cases[] = {{32, 0x60000A60}, {85, 0x28008880}, {89, 0x60008860}, {90, 0x60008880}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    PixFmtImageRequest request{};
    request.pixelFormat = c.id;
    PixFmtImageWords words{};
    ASSERT_EQ(PixFmtBuildImageWords(&request, &words), 1u);
    EXPECT_EQ(words.planeCount, 1u);
    EXPECT_EQ(words.planes[0].word0, c.word0);
    EXPECT_EQ(words.planes[0].word1, 0u);
    EXPECT_EQ(words.planes[0].flags, 9u);
  }
  PixFmtImageRequest request{};
  PixFmtImageWords words{};
  // An image needs both a hardware row and a descriptor, so a format known to the row table, such
  // as 33, can still be refused.
  for (uint32_t id : {1u, 33u, 253u}) {  // no image row, or no descriptor
    request.pixelFormat = id;
    EXPECT_EQ(PixFmtBuildImageWords(&request, &words), 0u) << id;
  }
}

TEST(HardwareRows, TableShapes)
{
  for (size_t i = 0; i < g_imageFormatRowCount; ++i) {
    EXPECT_GE(g_imageFormatRows[i].id, 2u);
    EXPECT_LE(g_imageFormatRows[i].id, 242u);
    // Comparing each row with those before it covers every pair once. Ids must be unique here
    // because a look-up by id can return only one row.
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(g_imageFormatRows[i].id, g_imageFormatRows[j].id);
  }
  for (size_t i = 0; i < g_pbeFormatRowCount; ++i) {
    EXPECT_GE(g_pbeFormatRows[i].id, 2u);
    EXPECT_LE(g_pbeFormatRows[i].id, 209u);
  }
}

// Many threads make the first look-ups at once: every one sees the whole index.
TEST(HardwareRows, FirstLookupsFromManyThreadsAgree)
{
  std::vector<std::thread> threads;
  // Each thread counts in its own int, so the writes need no lock. Elements of vector<bool> may
  // share a byte and would race.
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&bad, t] {
      // Misses are counted rather than asserted inside the thread, and the counts are read only
      // after every join. The three ids cover a plain hit, a hit that must be the right row, and
      // an id that must stay without a row.
      for (int i = 0; i < 1000; ++i)
        if (PixFmtGetHWFormat(89) == nullptr || PixFmtGetHWFormat(90)->id != 90 || PixFmtGetHWFormat(2) != nullptr)
          bad[t]++;
    });
  for (std::thread &thread : threads)
    thread.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(bad[t], 0) << "thread " << t;
}

// A test may swap in its own tables; every look-up then reads them, until they are swapped
// back. Runs after the threaded test so the built-in index is built first.
TEST(SwappedTables, LookupsReadTheSwappedSetUntilRestored)
{
  // The table set holds pointers into these arrays, so they must outlive its use. Static storage
  // also zeroes every row that the test does not fill in.
  static PixelFormatRow rows[PIXFMT_ROW_COUNT] = {};
  static PixelFormatDesc descriptors[PIXFMT_DESC_LAST_ID] = {};
  static const HWFormatRow image[] = {{5, 1, 7, 9, {0, 1, 2, 3}}};
  static const HWFormatRow pbe[] = {{5, 1, 3, 1, {3, 2, 1, 0}}};
  rows[5].flags = PIXFMT_FLAG_INTEGER;
  rows[5].bitsPerPixel = 64;
  // Descriptors start at id 1, so id n sits at index n - 1, while the rows are indexed by the id
  // itself.
  descriptors[5 - 1].channelCount = 2;
  const PixFmtTables tables = {rows, descriptors, image, 1, pbe, 1};
  // The call returns the set that was active before, which lets the test confirm that the built-in
  // tables were in use.
  const PixFmtTables *previous = PixFmtSetTables(&tables);
  EXPECT_EQ(previous, &g_pixFmtBuiltinTables);
  EXPECT_EQ(PixFmtGetBitsPerPixel(5), 64u);
  EXPECT_EQ(PixFmtIsInteger(5), 1u);
  EXPECT_EQ(PixFmtGetBitsPerPixel(89), 0u);
  PixelFormatDesc d{};
  EXPECT_EQ(PixFmtGetDescriptor(5, &d), 1u);
  EXPECT_EQ(d.channelCount, 2u);
  ASSERT_NE(PixFmtGetHWFormat(5), nullptr);
  EXPECT_EQ(PixFmtGetHWFormat(5)->code, 7u);
  // Null here shows that the hardware index follows the swap too: an index left over from the
  // built-in tables would still find format 89.
  EXPECT_EQ(PixFmtGetHWFormat(89), nullptr);
  const uint32_t id = 5;
  PBEFormatInfo info{};
  EXPECT_EQ(PixFmtGetPBEFormat(&id, &info), 1u);
  // The code in the swapped PBE row is 3, so emitBits is 3 << 7 = 384.
  EXPECT_EQ(info.emitBits, 3u << 7);
  // Passing null brings back the built-in tables. The checks after it make sure that neither the
  // rows nor the index keep anything of the swapped set.
  EXPECT_EQ(PixFmtSetTables(nullptr), &tables);
  EXPECT_EQ(PixFmtGetHWFormat(5), nullptr);
  EXPECT_EQ(PixFmtGetBitsPerPixel(89), 32u);
}

}  // namespace
