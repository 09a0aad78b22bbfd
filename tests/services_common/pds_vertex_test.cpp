// The vertex-shader PDS program: every configuration worked out by hand, the sizes and masks
// in every mode, and the refusals of records whose indices do not fit their fields.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pds_program.h"
#include "pds_test_support.h"

namespace {

using Words = std::vector<uint32_t>;
// A word the generator skips still holds the sentinel, so k in an expected list asserts that
// nothing was written there, not that the value is free to vary.
constexpr uint32_t k = kSentinel;           // a word left unwritten
constexpr uint64_t kBase = 0x0000004500001000ull;
constexpr uint64_t kDoutu = 0x0000000a12345670ull;
// The 64-bit constants split into the 32-bit words in which they appear in the data, low word
// first: kBase gives 0x00001000 then 0x45, and kDoutu gives 0x12345670 then 0xa.
constexpr uint32_t kLo = 0x00001000, kHi = 0x45, kDoutuLo = 0x12345670, kDoutuHi = 0xa;

// The baseline that each test changes by a field or two: one stream with a 32-byte stride and one
// element of 32 bytes at offset 0. The element initialiser runs offset, size, destination, kind.
PDSVertexShaderProgram Triangle()
{
  PDSVertexShaderProgram p{};
  p.doutuWord = kDoutu;
  p.streamCount = 1;
  p.streams[0].baseAddress = kBase;
  p.streams[0].stride = 32;
  p.streams[0].elementCount = 1;
  p.streams[0].elements[0] = PDSVertexElement{0, 32, 0, 0};
  return p;
}

struct Generated {
  Words code, data;
  uint32_t tempCount, bounded, skipped;
};

// Takes the description by value, so the sizes and masks written into it never reach the caller's
// copy. The sizes pass runs first and needs no buffer. The code and data passes then go to
// separate buffers and must agree with it, both in the pointer they return and in the sizes they
// leave behind.
Generated Generate(PDSVertexShaderProgram p)
{
  Generated g{};
  PDSGenerateVertexShaderProgram(&p, nullptr, PDS_MODE_SIZES);
  const uint32_t codeSize = p.codeSize, dataSize = p.dataSize, temps = p.tempCount;
  SentinelBuffer code, data;
  EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, code.data(), PDS_MODE_CODE), code.data() + codeSize);
  EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, data.data(), PDS_MODE_DATA), data.data() + dataSize);
  EXPECT_EQ(p.codeSize, codeSize);
  EXPECT_EQ(p.dataSize, dataSize);
  EXPECT_EQ(p.tempCount, temps);
  // After the data pass the description refers to the buffer just given, which is a local here, so
  // program must not be used once this function returns.
  EXPECT_EQ(p.program, data.data());
  EXPECT_EQ(code.Touched(), codeSize);
  // Only an upper bound, because data may end in reserved words that are never written: the stream
  // whose buffer is smaller than its element reserves 8 words but fills just the first 2.
  EXPECT_LE(data.Touched(), dataSize);
  g.code = code.Head(codeSize);
  g.data = data.Head(dataSize);
  g.tempCount = temps;
  g.bounded = p.boundedStreamMask;
  g.skipped = p.skippedStreamMask;
  return g;
}

// The set function edits the baseline. The expected data words come before the code words,
// matching the order of the initialisers below.
struct Case {
  const char *name;
  std::function<void(PDSVertexShaderProgram &)> set;
  Words data, code;
  uint32_t tempCount, bounded, skipped;
};

TEST(PDSVertexShaderProgram, Configurations)
{
  // Data comes in 8-word blocks. In the first, words 0 and 1 hold the DOUTU word, 2 the stride, 3
  // the divisor multiplier, 4 and 5 the address, 6 and 7 the control pair. For the triangle,
  // control is 0x80000008: 32 bytes are 8 words, and the top bit marks the last transfer. The
  // fetch 0xe0080083 is 0xe0000000 with 3 (control word 6 halved), 2 << 6 (address word 4 halved)
  // and 2 << 18 (the stride word, not halved).
  const Case cases[] = {
    {"triangle", [](PDSVertexShaderProgram &) {},
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0}, {0xe0080083, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"three elements",
     [](PDSVertexShaderProgram &p) {
       p.streams[0].stride = 48;
       p.streams[0].elementCount = 3;
       // Element e starts 16 bytes further on and lands 4 registers higher. The destination sits
       // at bit 13, so element 1 gives 4 << 13 | 4 = 0x8004 and element 2, being last, 0x80000000
       // | 8 << 13 | 4 = 0x80010004.
       for (uint16_t e = 0; e < 3; e++) p.streams[0].elements[e] = PDSVertexElement{16u * e, 16, uint16_t(4 * e), 0};
     },
     {kDoutuLo, kDoutuHi, 48, k, kLo, kHi, 4, 0, k, k, k, k, kLo + 16, kHi, 0x8004, 0, k, k, k, k, kLo + 32, kHi,
      0x80010004, 0},
     {0xe0080083, 0xe0080187, 0xe008028b, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"per instance", [](PDSVertexShaderProgram &p) { p.streams[0].perInstance = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0}, {0xe0082083, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"bounds",
     [](PDSVertexShaderProgram &p) { p.streams[0].checkBounds = 1; p.streams[0].bufferSize = 320; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 8, 0, 10, k, 0x80000000, 0},
     {0xc8000001, 0xd18c0000, 0xd1940000, 0x50000002, 0x53284004, 0xb5040108, 0xe8080083, 0xe0080085, 0xc8080001,
      0xfc000002, 0xd3000000},
     6, 1, 0},
    {"bounds with a buffer smaller than the element",
     [](PDSVertexShaderProgram &p) { p.streams[0].checkBounds = 1; p.streams[0].bufferSize = 16; },
     {kDoutuLo, kDoutuHi, k, k, k, k, k, k}, {0xfc000002, 0xd3000000}, 2, 1, 1},
    {"divisor",
     [](PDSVertexShaderProgram &p) {
       p.streams[0].perInstance = 1;
       // This is 2^33 / 3 rounded up, so the high half of a product with it, shifted right once
       // more, is a division by 3. It fills data word 3, which the cases without a divisor leave
       // unwritten.
       p.streams[0].divisorMultiplier = 0xaaaaaaab;
       p.streams[0].divisorShift = 1;
     },
     {kDoutuLo, kDoutuHi, 32, 0xaaaaaaab, kLo, kHi, 0x80000008, 0},
     {0xd1880000, 0xd18c0000, 0x001c0c11, 0xa0841c21, 0xa0841fe1, 0xe0084083, 0xfc000002, 0xd3000000}, 4, 0, 0},
    {"index outputs",
     [](PDSVertexShaderProgram &p) {
       // Each output adds one data word holding its destination at bit 13: 12 << 13 = 0x18000 for
       // A, and 16 << 13 with bit 0 set for B. The last-transfer bit moves from the fetch to B, so
       // the fetch control drops to plain 8.
       p.indexOutputA = 1;
       p.indexOutputADest = 12;
       p.indexOutputB = 1;
       p.indexOutputBDest = 16;
     },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 8, 0, 0x18000, 0x80020001},
     {0xe0080083, 0xf0084001, 0xf0094001, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"no streams, second index output",
     [](PDSVertexShaderProgram &p) {
       // With no stream there is no stride at word 2, so the output's own word goes there and
       // carries the last-transfer bit.
       p.streamCount = 0;
       p.indexOutputB = 1;
       p.indexOutputBDest = 12;
     },
     {kDoutuLo, kDoutuHi, 0x80018001}, {0xf0024001, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"index register",
     [](PDSVertexShaderProgram &p) { p.streams[0].useIndexRegister = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0}, {0xd1880000, 0xe0084083, 0xfc000002, 0xd3000000}, 3, 0, 0},
    {"constant flag",
     [](PDSVertexShaderProgram &p) { p.constantFlag = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 8, 0, 0x80000000, 0}, {0xe0080083, 0xf0084101, 0xfc000002, 0xd3000000}, 3,
     0, 0},
    {"per-instance constant value",
     [](PDSVertexShaderProgram &p) { p.streams[0].perInstance = 1; p.constantValue = 7; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0, 7},
     {0x90002040u | (130 & 0x3f) | 8u << 14, 0xe0084083, 0xfc000002, 0xd3000000}, 3, 0, 0},
    {"alternate index",
     [](PDSVertexShaderProgram &p) { p.streams[0].perInstance = 1; p.alternateIndex = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0},
     {0x90002040u | (130 & 0x3f) | 193u << 14, 0xe0084083, 0xfc000002, 0xd3000000}, 3, 0, 0},
    {"constant value without a per-instance stream adds nothing",
     [](PDSVertexShaderProgram &p) { p.constantValue = 7; p.alternateIndex = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0}, {0xe0080083, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"extra flag",
     [](PDSVertexShaderProgram &p) { p.extraFlag = 1; },
     {kDoutuLo, kDoutuHi, 32, k, kLo, kHi, 0x80000008, 0, 1},
     {0x90002041u | 8u << 14, 0xe0080083, 0xfc000002, 0xd3000000}, 2, 0, 0},
    {"byte-sized element kind",
     [](PDSVertexShaderProgram &p) { p.streams[0].elements[0] = PDSVertexElement{4, 6, 3, 3}; },
     {kDoutuLo, kDoutuHi, 32, k, kLo + 4, kHi, 0x80000000u | 6 | 3u << 13 | 0x1000 | 2u << 29, 0},
     {0xe0080083, 0xfc000002, 0xd3000000}, 2, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh baseline, so no setting leaks from one case into the next.
    PDSVertexShaderProgram p = Triangle();
    c.set(p);
    const Generated g = Generate(p);
    EXPECT_EQ(g.data, c.data);
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.tempCount, c.tempCount);
    EXPECT_EQ(g.bounded, c.bounded);
    EXPECT_EQ(g.skipped, c.skipped);
  }
}

TEST(PDSVertexShaderProgram, FetchFieldsOfTwoStreams)
{
  PDSVertexShaderProgram p = Triangle();
  p.streamCount = 2;
  // Stream 1 inherits the address and first element of stream 0. Only what differs is set
  // afterwards, so the copy has to come first.
  p.streams[1] = p.streams[0];
  p.streams[1].stride = 20;
  p.streams[1].perInstance = 1;
  p.streams[1].elementCount = 2;
  p.streams[1].elements[1] = PDSVertexElement{8, 4, 9, 0};
  const Generated g = Generate(p);
  ASSERT_EQ(g.code.size(), 5u);
  // Stream 1's first block starts at word 8: stride at 10, elements at 12 and 20.
  EXPECT_EQ(g.data[10], 20u);
  // The control pair at word 14 gives 7, the address at 12 gives 6, the stride stays at its full
  // index 10, and bit 13 marks the per-instance stream. The next fetch reuses stride word 10,
  // since a stream stores its stride once, in its first block.
  EXPECT_EQ(g.code[1], 0xe0000000u | 7 | 6u << 6 | 1u << 13 | 10u << 18);
  EXPECT_EQ(g.code[2], 0xe0000000u | 11 | 10u << 6 | 1u << 13 | 10u << 18);
  EXPECT_EQ(g.data[14], 8u);                        // not the last transfer
  EXPECT_EQ(g.data[22], 0x80000000u | 1 | 9u << 13);
}

TEST(PDSVertexShaderProgram, EntryLogHasAHeaderWordThenOneEntryPerElement)
{
  PDSVertexShaderProgram p = Triangle();
  p.streams[0].elementCount = 2;
  p.streams[0].elements[1] = PDSVertexElement{4, 4, 4, 0};
  uint32_t log[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  // The log needs one word more than there are elements, because entryLogCount leaves out the
  // header word.
  p.entryLog = log;
  SentinelBuffer data;
  PDSGenerateVertexShaderProgram(&p, data.data(), PDS_MODE_DATA);
  EXPECT_EQ(p.entryLogCount, 2u);
  EXPECT_EQ(log[0], 0u);
  // An entry is half the index of the element's address word: 4 / 2 = 2 for the first element and
  // 12 / 2 = 6 for the second, one block later.
  EXPECT_EQ(log[1], 2u);
  EXPECT_EQ(log[2], 6u);
  EXPECT_EQ(log[3], kSentinel);
}

TEST(PDSVertexShaderProgram, Refusals)
{
  struct Refusal { const char *name; std::function<void(PDSVertexShaderProgram &)> set; };
  // The limits follow from the packing. A size of 0x4000 bytes is 0x1000 words, which would run
  // into the bit that byte-sized kinds set in the control word. A destination of 0x8000 needs a
  // 16th bit in a 15-bit field.
  const Refusal cases[] = {
    {"more streams than the array", [](PDSVertexShaderProgram &p) { p.streamCount = PDS_MAX_STREAMS + 1; }},
    {"more elements than the array", [](PDSVertexShaderProgram &p) { p.streams[0].elementCount = 33; }},
    {"a 17th element's control slot leaves its field",
     [](PDSVertexShaderProgram &p) { p.streams[0].elementCount = 17; }},
    {"bounds with stride 0",
     [](PDSVertexShaderProgram &p) { p.streams[0].checkBounds = 1; p.streams[0].bufferSize = 64; p.streams[0].stride = 0; }},
    {"element size past the amount field", [](PDSVertexShaderProgram &p) { p.streams[0].elements[0].size = 0x4000; }},
    {"unknown element kind", [](PDSVertexShaderProgram &p) { p.streams[0].elements[0].kind = 1; }},
    {"element destination past its field", [](PDSVertexShaderProgram &p) { p.streams[0].elements[0].destination = 0x8000; }},
    {"index output destination past its field",
     [](PDSVertexShaderProgram &p) { p.indexOutputA = 1; p.indexOutputADest = 0x8000; }},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    PDSVertexShaderProgram p = Triangle();
    c.set(p);
    for (uint32_t mode : {0u, 1u, 2u}) {
      SentinelBuffer b;
      // Non-zero sizes are planted so that the zeros checked below prove the refusal clears them,
      // in whichever mode it happens.
      p.dataSize = p.codeSize = 5;
      EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, b.data(), mode), nullptr);
      EXPECT_TRUE(b.Untouched());
      EXPECT_EQ(p.dataSize, 0u);
      EXPECT_EQ(p.codeSize, 0u);
    }
  }
  // Sixteen elements are the most whose slots fit.
  PDSVertexShaderProgram p = Triangle();
  // Element 15 has its control pair at word 15 * 8 + 6 = 126, and 126 / 2 = 63 just fills the
  // 6-bit field. A 17th element would need word 134, giving 67.
  p.streams[0].elementCount = 16;
  SentinelBuffer b;
  EXPECT_NE(PDSGenerateVertexShaderProgram(&p, b.data(), PDS_MODE_CODE), nullptr);
  EXPECT_EQ(b.words[15], 0xe0000000u | 63 | 62u << 6 | 2u << 18);
}

TEST(PDSVertexShaderProgram, BadModeOrNoBufferWritesNothing)
{
  PDSVertexShaderProgram p = Triangle();
  SentinelBuffer b;
  EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, b.data(), 3), nullptr);
  EXPECT_TRUE(b.Untouched());
  // A missing buffer is refused only where words must be written; the sizes mode accepts one, as
  // Generate relies on.
  EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, nullptr, PDS_MODE_CODE), nullptr);
  EXPECT_EQ(PDSGenerateVertexShaderProgram(&p, nullptr, PDS_MODE_DATA), nullptr);
}

}  // namespace
