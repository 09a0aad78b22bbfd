// The shader-start, pixel-event, varying and constant-load programs: the worked examples,
// the fields of each instruction, the sizes in every mode and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "pds_program.h"
#include "pds_test_support.h"

namespace {

using Words = std::vector<uint32_t>;

// The parts add up as 1 << 41 for the flag, 2 << 35 for five temps in units of four, 1 << 33 for
// the rate and 0x23456788 for the address without its low two bits.
TEST(PDSEncodeDOUTU, WorkedExampleDropsAddressBit32)
{
  uint64_t word = 0;
  PDSEncodeDOUTU(&word, 0x123456789ull, 5, 1, 1);
  EXPECT_EQ(word, 0x21223456788ull);
}

// Temps are rounded up to units of four, so 1 and 4 share a code and 5 starts the next.
TEST(PDSEncodeDOUTU, EachFieldAlone)
{
  struct Case { uint64_t address; uint32_t temps, rate, flag; uint64_t word; };
  const Case cases[] = {
    {0xffffffffffffffffull, 0, 0, 0, 0xfffffffcull},
    {0, 1, 0, 0, 1ull << 35},
    {0, 4, 0, 0, 1ull << 35},
    {0, 5, 0, 0, 2ull << 35},
    {0, 252, 0, 0, 63ull << 35},
    {0, 256, 0, 0, 0},                  // 64 units wrap in the 6-bit field
    {0, 0, 3, 0, 3ull << 33},
    {0, 0, 7, 0, 3ull << 33},           // the rate keeps to bits 33-34
    {0, 0, 0, 9, 1ull << 41},
  };
  for (const Case &c : cases) {
    // Starts as 1 so that an encoder which ORs into the old value instead of replacing it would
    // fail.
    uint64_t word = 1;
    PDSEncodeDOUTU(&word, c.address, c.temps, c.rate, c.flag);
    EXPECT_EQ(word, c.word) << c.temps << " " << c.rate;
  }
}

// The generator is called once for the sizes and then for the contents. The data section is 8
// words long, but just the first two are written, low half first; the returned pointer still moves
// past all eight.
TEST(PDSShaderProgram, ModesWriteTheirSizesAndNothingMore)
{
  PDSShaderProgram p{};
  p.doutuWord = 0x1122334455667788ull;
  EXPECT_EQ(PDSGenerateShaderProgram(&p, nullptr, 0, 0, PDS_MODE_SIZES), nullptr);
  EXPECT_EQ(p.dataSize, 8u);
  EXPECT_EQ(p.codeSize, 1u);

  SentinelBuffer data;
  EXPECT_EQ(PDSGenerateShaderProgram(&p, data.data(), 0, 0, PDS_MODE_DATA), data.data() + 8);
  EXPECT_EQ(data.words[0], 0x55667788u);
  EXPECT_EQ(data.words[1], 0x11223344u);
  EXPECT_EQ(data.Touched(), 2u);   // words 2-7 are skipped

  SentinelBuffer code;
  // The data position 6 is encoded as slot 3, since slots are 64 bits wide, and the last argument
  // becomes bit 27.
  EXPECT_EQ(PDSGenerateShaderProgram(&p, code.data(), 6, 1, PDS_MODE_CODE), code.data() + 1);
  EXPECT_EQ(code.Head(code.Touched()), (Words{0xf4000002u | 3u << 8 | 1u << 27}));

  SentinelBuffer both;
  // The combined mode puts the code directly behind the full data section, so the one instruction
  // lands at word 8.
  EXPECT_EQ(PDSGenerateShaderProgram(&p, both.data(), 0, 0, PDS_MODE_DATA_AND_CODE), both.data() + 9);
  EXPECT_EQ(both.words[8], 0xf4000002u);
  EXPECT_EQ(both.Touched(), 9u);
}

// The sizing call returns null as well, so null alone does not tell a refusal from a size query.
TEST(PDSShaderProgram, BadModeOrNoBufferWritesNothing)
{
  PDSShaderProgram p{};
  SentinelBuffer b;
  EXPECT_EQ(PDSGenerateShaderProgram(&p, b.data(), 0, 0, 4), nullptr);
  EXPECT_TRUE(b.Untouched());
  for (uint32_t mode : {1u, 2u, 3u}) EXPECT_EQ(PDSGenerateShaderProgram(&p, nullptr, 0, 0, mode), nullptr);
}

// ---- Pixel-event program -------------------------------------------------------------------

struct PixelEvent {
  // Owns the storage that the program description points into, so it must live as long as p is
  // used. A copy of this struct would still point at the vector of the original.
  std::vector<uint64_t> emits;
  PDSPixelEventProgram p{};
  explicit PixelEvent(uint32_t n)
  {
    // Both halves of each emit word depend on k, so a swapped half or a wrong index shows up in
    // the comparison.
    for (uint32_t k = 0; k < n; k++) emits.push_back(0x0000000a00000000ull * (k + 1) + 0x100 + k);
    p.doutuWord = 0xabcdef0012345678ull;
    p.emitCount = n;
    // Taken after the loop, because push_back may move the storage.
    p.emitWords = emits.data();
  }
};

// Data is the DOUTU word, the emit words twice, then one control word per emit word: 2 + 2 + 2 + 1
// = 7. The predicated DOUT 0xf8060201 reads the second copy at slot 2, the plain one 0xf0060101
// the first copy at slot 1, and both name control word 6.
TEST(PDSPixelEventProgram, OneEmitWord)
{
  PixelEvent e(1);
  SentinelBuffer code, data;
  PDSGeneratePixelEventProgram(&e.p, nullptr, PDS_MODE_SIZES);
  EXPECT_EQ(e.p.dataSize, 7u);
  EXPECT_EQ(e.p.codeSize, 5u);
  EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, code.data(), PDS_MODE_CODE), code.data() + 5);
  EXPECT_EQ(code.Head(code.Touched()), (Words{0xc8100001, 0xf8060201, 0xfc000002, 0xf0060101, 0xf4000002}));
  EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, data.data(), PDS_MODE_DATA), data.data() + 7);
  const uint32_t lo = (uint32_t)e.emits[0], hi = (uint32_t)(e.emits[0] >> 32);
  EXPECT_EQ(data.Head(data.Touched()), (Words{0x12345678, 0xabcdef00, lo, hi, lo, hi, 0x90000002}));
}

// The sizes follow from the layout: 2 + 4n + n data words, and n predicated plus n plain DOUTs
// with three fixed words in the code. A count of 0 is valid and leaves 2 and 3.
TEST(PDSPixelEventProgram, SizesAndLastControlWordForEveryCount)
{
  for (uint32_t n = 0; n <= PDS_MAX_EMIT_WORDS; n++) {
    SCOPED_TRACE(n);
    PixelEvent e(n);
    SentinelBuffer code, data;
    PDSGeneratePixelEventProgram(&e.p, nullptr, PDS_MODE_SIZES);
    ASSERT_EQ(e.p.dataSize, 5 * n + 2);
    ASSERT_EQ(e.p.codeSize, 2 * n + 3);
    PDSGeneratePixelEventProgram(&e.p, code.data(), PDS_MODE_CODE);
    PDSGeneratePixelEventProgram(&e.p, data.data(), PDS_MODE_DATA);
    EXPECT_EQ(code.Touched(), e.p.codeSize);
    EXPECT_LE(data.Touched(), e.p.dataSize);
    for (uint32_t k = 0; k < n; k++) {
      // Control words start after the DOUTU pair and both copies of the emit words, at 2 + 4n.
      const uint32_t control = 4 * n + 2 + k;
      // The step 0x4000 is 2 << 13, two registers further for each 64-bit emit word. Bit 31 marks
      // the last control word.
      EXPECT_EQ(data.words[control], 0x10000002u | k * 0x4000u | (k + 1 == n ? 0x80000000u : 0));
      // Both DOUTs of emit word k name its control word and its own slots.
      const uint32_t predicated = code.words[1 + k], plain = code.words[n + 2 + k];
      EXPECT_EQ(predicated, 0xf8000001u | (n + 1 + k) << 8 | control << 16);
      EXPECT_EQ(plain, 0xf0000001u | (k + 1) << 8 | control << 16);
    }
  }
}

// The last control word is at index 5n + 1: 251 for n = 50, but 256 for n = 51, which no longer
// fits the eight bits at bit 16 of a DOUT. The sizes are reset to 0 in each mode, so a stale 99
// cannot be used to reserve room.
TEST(PDSPixelEventProgram, RefusesCountsWhoseControlWordsPassTheField)
{
  // From 51 emit words on, the control words pass data word 255.
  for (uint32_t n : {51u, 63u, 1000u}) {
    PixelEvent e(n);
    for (uint32_t mode : {0u, 1u, 2u}) {
      SentinelBuffer b;
      e.p.dataSize = e.p.codeSize = 99;
      EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, b.data(), mode), nullptr);
      EXPECT_TRUE(b.Untouched());
      EXPECT_EQ(e.p.dataSize, 0u);
      EXPECT_EQ(e.p.codeSize, 0u);
    }
  }
}

// Mode 3 is not accepted by this generator; code and data have to be requested separately.
TEST(PDSPixelEventProgram, BadModeOrNoBufferWritesNothing)
{
  PixelEvent e(1);
  SentinelBuffer b;
  EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, b.data(), 3), nullptr);
  EXPECT_TRUE(b.Untouched());
  EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, nullptr, PDS_MODE_CODE), nullptr);
  EXPECT_EQ(PDSGeneratePixelEventProgram(&e.p, nullptr, PDS_MODE_DATA), nullptr);
}

// ---- Varying program -----------------------------------------------------------------------

TEST(PDSVaryingProgram, FlatAndGouraudSingleIterator)
{
  // Each iterator takes two data words, and the section is padded with zeros to a multiple of
  // four, so one iterator occupies 4 words and its code starts at word 4. Bit 31 in the second
  // word marks the last iterator.
  for (uint32_t iterator : {0xc0000u, 0x30c0000u}) {
    PDSVaryingProgram p{};
    p.count = 1;
    p.iteratorWords[0] = iterator;
    SentinelBuffer b;
    EXPECT_EQ(PDSGenerateVaryingProgram(&p, b.data(), 1), b.data() + 5);
    EXPECT_EQ(p.dataSize, 4u);
    EXPECT_EQ(p.codeSize, 1u);
    EXPECT_EQ(p.ready, 1u);
    EXPECT_EQ(b.Head(b.Touched()), (Words{iterator, 0x80000000, 0, 0, 0xf4000004}));
  }
}

// The extra value goes to bits 22-31: 0x401 is cut to 1 and gives 0x00400000, to which the end
// mark in bit 31 is added. In the code just the final instruction has the end bit, turning 0xf0
// into 0xf4, and the iterator index sits at bit 8.
TEST(PDSVaryingProgram, TwoIteratorsEndOnTheSecond)
{
  PDSVaryingProgram p{};
  p.count = 2;
  p.iteratorWords[0] = 0x111;
  p.iteratorWords[1] = 0x222;
  p.iteratorExtra[0] = 0x3ff;    // bit 9 reaches bit 31
  p.iteratorExtra[1] = 0x401;    // only the low 10 bits count
  SentinelBuffer b;
  PDSGenerateVaryingProgram(&p, b.data(), 1);
  EXPECT_EQ(p.dataSize, 4u);
  EXPECT_EQ(b.Head(b.Touched()), (Words{0x111, 0xffc00000, 0x222, 0x80400000, 0xf0000004, 0xf4000104}));
}

TEST(PDSVaryingProgram, SizesOnlyAndFullArray)
{
  PDSVaryingProgram p{};
  p.count = PDS_MAX_ITERATORS;
  EXPECT_EQ(PDSGenerateVaryingProgram(&p, nullptr, 0), nullptr);
  EXPECT_EQ(p.dataSize, (2u * 128 + 3) & ~3u);
  EXPECT_EQ(p.codeSize, 128u);
  // Sized to the exact need plus one guard word, so a write past 256 + 128 words changes the last
  // element.
  std::vector<uint32_t> b(p.dataSize + p.codeSize + 1, kSentinel);
  EXPECT_EQ(PDSGenerateVaryingProgram(&p, b.data(), 1), b.data() + p.dataSize + p.codeSize);
  EXPECT_EQ(b.back(), kSentinel);
  EXPECT_EQ(b[p.dataSize + 127], 0xf4007f04u);
}

// A count of 0 is refused too, since there would be no last iterator to carry the end mark.
TEST(PDSVaryingProgram, RefusesZeroAndMoreThanTheArray)
{
  for (uint32_t n : {0u, 129u}) {
    PDSVaryingProgram p{};
    p.count = n;
    SentinelBuffer b;
    EXPECT_EQ(PDSGenerateVaryingProgram(&p, b.data(), 1), nullptr);
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(p.dataSize, 0u);
    EXPECT_EQ(p.codeSize, 0u);
  }
}

// ---- Constant-load program -----------------------------------------------------------------

struct ConstantLoad {
  // Zeroed, so both lists are empty and no shader start or state block is present until a test
  // asks for it.
  PDSConstantLoadProgram p{};
  uint32_t block[4] = {0xa0, 0xa1, 0xa2, 0xa3};
  // Sizes first, then writes, and checks that the writing pass keeps the announced size and fills
  // each word of it. Code has no skipped words, unlike data.
  Words Code()
  {
    SentinelBuffer b;
    PDSGenerateConstantLoadCode(&p, nullptr, PDS_MODE_SIZES);
    const uint32_t size = p.codeSize;
    EXPECT_EQ(PDSGenerateConstantLoadCode(&p, b.data(), PDS_MODE_CODE), b.data() + size);
    EXPECT_EQ(p.codeSize, size);
    EXPECT_EQ(b.Touched(), size);
    return b.Head(size);
  }
  // The data words; kSentinel marks a word the generator leaves alone.
  Words Data(uint32_t selector)
  {
    SentinelBuffer b;
    PDSGenerateConstantLoadData(&p, nullptr, PDS_MODE_SIZES, selector);
    const uint32_t size = p.dataSize;
    EXPECT_EQ(PDSGenerateConstantLoadData(&p, b.data(), PDS_MODE_DATA, selector), b.data() + size);
    EXPECT_LE(b.Touched(), size);
    return b.Head(size);
  }
};

// The source is split low half first. The control word gains bit 31 because it is the last of its
// list, turning 0x10000008 into 0x90000008. The DOUT names control word 2 at bit 16 and source
// slot 0.
TEST(PDSConstantLoad, OneFirstListEntry)
{
  ConstantLoad c;
  c.p.firstCount = 1;
  c.p.firstSources[0] = 0x0000001234567800ull;
  c.p.firstControls[0] = 0x10000008;
  EXPECT_EQ(c.Code(), (Words{0xc1400002, 0xf4020000, 0xd3000000}));
  EXPECT_EQ(c.Data(0), (Words{0x34567800, 0x12, 0x90000008}));
}

// Without any work each of the two paths still needs an instruction to stop on, so the halt
// 0xd3000000 appears twice.
TEST(PDSConstantLoad, BothListsEmptyKeepTheThreeWordProgram)
{
  ConstantLoad c;
  EXPECT_EQ(c.Code(), (Words{0xc1400002, 0xd3000000, 0xd3000000}));
  EXPECT_EQ(c.Data(0), Words{});
}

// A halt in the place of the empty first list would end the program before the second list or the
// shader start. With a shader start, its word takes slot 0, so sources move to slots 1 and 2 and
// control words from 4 and 5 to 6 and 7. The end bit moves from the last DOUT to the shader start.
TEST(PDSConstantLoad, EmptyFirstListDoesNotHaltBeforeWhatFollows)
{
  ConstantLoad c;
  c.p.secondCount = 2;
  // Without a shader start: the second list's DOUTs follow the prologue directly.
  EXPECT_EQ(c.Code(), (Words{0xc1400002, 0xf0040000, 0xf4050100}));
  c.p.hasShaderStart = 1;
  EXPECT_EQ(c.Code(), (Words{0xc1400002, 0xf0060100, 0xf0070200, 0xf4000002}));
  c.p.secondCount = 0;
  EXPECT_EQ(c.Code(), (Words{0xc1400002, 0xf4000002}));
}

// The shader-start word goes in front of the sources when present. Bit 31 stays on the last
// control word either way: it closes the list, while the end of the program is marked in the code.
TEST(PDSConstantLoad, SecondListWithAndWithoutShaderStart)
{
  ConstantLoad c;
  c.p.secondCount = 2;
  c.p.secondSources[0] = 0x100;
  c.p.secondSources[1] = 0x200;
  c.p.secondControls[0] = 0x10000001;
  c.p.secondControls[1] = 0x10000002;
  c.p.doutuWord = 0x77;
  EXPECT_EQ(c.Data(1), (Words{0x100, 0, 0x200, 0, 0x10000001, 0x90000002}));
  c.p.hasShaderStart = 1;
  EXPECT_EQ(c.Data(1), (Words{0x77, 0, 0x100, 0, 0x200, 0, 0x10000001, 0x90000002}));
  c.p.secondCount = 0;
  EXPECT_EQ(c.Data(1), (Words{0x77, 0}));
}

// The first list ends with its own 0xf4 instruction, and the second path continues after it. Both
// use control word 4, because each refers to its own data block: two sources end at word 4, and so
// do the shader start plus one source.
TEST(PDSConstantLoad, FirstAndSecondListTogether)
{
  ConstantLoad c;
  c.p.firstCount = 2;
  c.p.secondCount = 1;
  c.p.hasShaderStart = 1;
  EXPECT_EQ(c.Code(), (Words{0xc1400003, 0xf0040000, 0xf4050100, 0xf0040100, 0xf4000002}));
}

// Two-word transfers start on an even register. At destination 4 the block goes out as two pairs;
// at 5 it becomes one word to 5, a pair to 6 and one word to 8, with the unused half of a lone
// word's slot left untouched. Each control word is followed by a zero, so they lie at even
// indices. The shader start comes after them, at slot 4 or 6.
TEST(PDSConstantLoad, StateBlockForms)
{
  const uint32_t k = kSentinel;
  struct Case { uint32_t dest, single, shaderStart; Words code, data; };
  const Case cases[] = {
    {4, 1, 0, {0xfc020001}, {0xa0, 0xa1, 4u << 13 | 0x90000002, 0}},
    {4, 0, 0, {0xf8040001, 0xfc060101, 0xd3000000},
     {0xa0, 0xa1, 0xa2, 0xa3, 4u << 13 | 0x10000002, 0, 6u << 13 | 0x90000002, 0}},
    {4, 0, 1, {0xf8040001, 0xf8060101, 0xf4000402, 0xd3000000},
     {0xa0, 0xa1, 0xa2, 0xa3, 4u << 13 | 0x10000002, 0, 6u << 13 | 0x90000002, 0, 0x77, 0}},
    {5, 0, 0, {0xf8060001, 0xf8080101, 0xfc0a0201, 0xd3000000},
     {0xa0, k, 0xa1, 0xa2, 0xa3, k, 5u << 13 | 0x10000000, 0, 6u << 13 | 0x10000002, 0, 8u << 13 | 0x90000000, 0}},
    {5, 0, 1, {0xf8060001, 0xf8080101, 0xf80a0201, 0xf4000602, 0xd3000000},
     {0xa0, k, 0xa1, 0xa2, 0xa3, k, 5u << 13 | 0x10000000, 0, 6u << 13 | 0x10000002, 0, 8u << 13 | 0x90000000, 0,
      0x77, 0}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.dest << " " << cs.single << " " << cs.shaderStart);
    ConstantLoad c;
    c.p.stateBlockMode = 1;
    c.p.stateBlockWords = c.block;
    c.p.stateBlockDest = cs.dest;
    c.p.stateBlockSingle = cs.single;
    c.p.hasShaderStart = cs.shaderStart;
    c.p.doutuWord = 0x77;
    EXPECT_EQ(c.Code(), cs.code);
    EXPECT_EQ(c.Data(1), cs.data);
  }
}

// Destination 0x7ffd is refused for its fourth word: 0x8000 << 13 is bit 28, which belongs to the
// fixed part of the control word. An error in any part stops the code and both data blocks, even
// the one that would not use it.
TEST(PDSConstantLoad, Refusals)
{
  uint32_t block[4] = {};
  struct Case { const char *name; void (*set)(PDSConstantLoadProgram &, uint32_t *); };
  const Case cases[] = {
    {"first list past its array", [](PDSConstantLoadProgram &p, uint32_t *) { p.firstCount = 33; }},
    {"second list past its array", [](PDSConstantLoadProgram &p, uint32_t *) { p.secondCount = 33; }},
    {"state block without words", [](PDSConstantLoadProgram &p, uint32_t *) { p.stateBlockMode = 1; }},
    {"state block past the register field",
     [](PDSConstantLoadProgram &p, uint32_t *b) { p.stateBlockMode = 1; p.stateBlockWords = b; p.stateBlockDest = 0x7ffd; }},
    {"single state block with a shader start",
     [](PDSConstantLoadProgram &p, uint32_t *b) {
       p.stateBlockMode = 1; p.stateBlockWords = b; p.stateBlockSingle = 1; p.hasShaderStart = 1; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PDSConstantLoadProgram p{};
    c.set(p, block);
    SentinelBuffer b;
    // Nonzero at first, to show that a refusal clears the sizes instead of leaving an old value.
    p.codeSize = p.dataSize = 5;
    EXPECT_EQ(PDSGenerateConstantLoadCode(&p, b.data(), PDS_MODE_CODE), nullptr);
    EXPECT_EQ(PDSGenerateConstantLoadData(&p, b.data(), PDS_MODE_DATA, 1), nullptr);
    EXPECT_EQ(PDSGenerateConstantLoadData(&p, b.data(), PDS_MODE_DATA, 0), nullptr);
    EXPECT_TRUE(b.Untouched());
    EXPECT_EQ(p.codeSize, 0u);
    EXPECT_EQ(p.dataSize, 0u);
  }
  // The largest lists and the last destination that fits are accepted.
  PDSConstantLoadProgram p{};
  p.firstCount = p.secondCount = 32;
  // The temporary buffer lives until the end of this full expression, which covers the call. The
  // pointer is compared with null and not read through.
  EXPECT_NE(PDSGenerateConstantLoadCode(&p, SentinelBuffer().data(), PDS_MODE_CODE), nullptr);
}

// The modes are swapped on purpose: each generator accepts just its own writing mode, so a mix-up
// yields null and an untouched buffer.
TEST(PDSConstantLoad, BadModesWriteNothing)
{
  PDSConstantLoadProgram p{};
  p.firstCount = 1;
  SentinelBuffer b;
  EXPECT_EQ(PDSGenerateConstantLoadCode(&p, b.data(), PDS_MODE_DATA), nullptr);
  EXPECT_EQ(PDSGenerateConstantLoadData(&p, b.data(), PDS_MODE_CODE, 0), nullptr);
  EXPECT_EQ(PDSGenerateConstantLoadCode(&p, nullptr, PDS_MODE_CODE), nullptr);
  EXPECT_EQ(PDSGenerateConstantLoadData(&p, nullptr, PDS_MODE_DATA, 0), nullptr);
  EXPECT_TRUE(b.Untouched());
}

}  // namespace
