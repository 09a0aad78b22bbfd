// CompilePixelShader against a capturing compiler: the resulting programs record by record,
// the parameter record, the output conversions of every format class, the colour copy and
// every failure path (which must leave nothing allocated: the sanitizer run checks leaks).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "fake_shader_compiler.h"
#include "pixel_shader.h"
#include "test_pixel_formats.h"

namespace {

// A swizzle packs four 3-bit selectors, x in the lowest bits. The identity is 0 + (1 << 3) + (2 <<
// 6) + (3 << 9) = 1672, 0 repeats x, and 585 repeats y.
struct Src {
  uint32_t number, type, format, swizzle;
};

// Destination fields come first, then only the sources that matter. The mask has bit 0 for x up to
// bit 3 for w. The two trailing fields default to zero so that most expected records can leave
// them out.
struct Rec {
  uint32_t opcode, number, type, format, mask;
  std::vector<Src> sources;
  uint16_t extra = 0;
  uint32_t option = 0;
};

void ExpectRecord(const VbkInputInstruction &got, const Rec &want, size_t index)
{
  SCOPED_TRACE(testing::Message() << "record " << index << " opcode " << want.opcode);
  EXPECT_EQ(got.opcode, want.opcode);
  EXPECT_EQ(got.destNumber, want.number);
  EXPECT_EQ(got.destType, want.type);
  EXPECT_EQ(got.destFormat, want.format);
  EXPECT_EQ(got.destMask, want.mask);
  for (size_t k = 0; k < VBK_SOURCE_COUNT; k++) {
    // Sources not listed are expected to be all zero, so a stray operand left in a record fails
    // the test.
    const Src s = k < want.sources.size() ? want.sources[k] : Src{0, 0, 0, 0};
    EXPECT_EQ(got.sources[k].number, s.number) << "source " << k;
    EXPECT_EQ(got.sources[k].type, s.type) << "source " << k;
    EXPECT_EQ(got.sources[k].format, s.format) << "source " << k;
    EXPECT_EQ(got.sources[k].swizzle, s.swizzle) << "source " << k;
  }
  // These two fields belong to fixed sources, extra to the first and option to the fifth, whatever
  // number of sources the record lists.
  EXPECT_EQ(got.sources[0].extra, want.extra);
  EXPECT_EQ(got.sources[4].option, want.option);
}

// The records between the preamble and the end record.
void ExpectBody(const std::vector<Rec> &want)
{
  const std::vector<VbkInputInstruction> &got = Fake().records;
  // Must stop the function on a mismatch, since the lines below call front and back and index the
  // list. The 2 stands for the preamble and the end record.
  ASSERT_EQ(got.size(), want.size() + 2);
  EXPECT_EQ(got.front().opcode, 134u);
  EXPECT_EQ(got.front().sources[0].number, 0xffffffffu);
  EXPECT_EQ(got.front().sources[0].type, 13u);
  EXPECT_EQ(got.back().opcode, 125u);
  for (size_t i = 0; i < want.size(); i++) ExpectRecord(got[i + 1], want[i], i + 1);
}

// A successful compile hands all of this to its caller. The compiler's own cleanup comes first,
// while the program is still whole, then the two parameter arrays, then the record that points to
// them, and last the program. The arrays may be null when nothing is sampled, which free accepts.
void Release(VbkCompiledProgram *program)
{
  KSXCleanupQuilletHw(nullptr, program);
  free(program->parameters->samplerParameters);
  free(program->parameters->imageParameters);
  free(program->parameters);
  free(program);
}

// Compiles, and on success releases the program as a caller does.
uint32_t Compile(const PixelShaderDesc &desc, const PixelShaderOutputDesc &output = {})
{
  VbkCompiledProgram *program = nullptr;
  const uint32_t ok = CompilePixelShader(&desc, &program, &output);
  if (ok) {
    EXPECT_NE(program, nullptr);
    // The finished program must carry the very record the compiler was given, not a copy, because
    // Release frees it through the program.
    EXPECT_EQ(program->parameters, Fake().parametersSeen);
    Release(program);
  }
  return ok;
}

// The starting point of most tests: one sampled slot with all four channels, format 89 and format
// code 1, and no extra output.
PixelShaderDesc Background()
{
  PixelShaderDesc d{};
  d.kind = PS_KIND_SAMPLE;
  d.slotChannels[0] = 15;
  d.sampleSlotMask = 1;
  d.slotFormats[0] = 89;
  d.slotFormatCodes[0] = 1;
  d.extraOutput = PS_NO_EXTRA_OUTPUT;
  // Made-up addresses that only need to be recognisable when they come back from the fake
  // compiler; nothing in this file reads through them.
  d.context = reinterpret_cast<KSXQuilletContext *>(0x1000);
  d.renderTargetSetup = reinterpret_cast<KSXQuilletRenderTargetSetup *>(0x2000);
  return d;
}

const Src kIter0{0, 11, 0, 1672}, kTex0{0, 4, 0, 1672}, kSampler0{0, 27, 0, 1672};
// Samples with the coordinates held in temporary 0 and writes the colour over them, so any
// coordinate set-up has to come before this record.
const Rec kSampleFromTemp0{84, 0, 0, 1, 15, {{0, 0, 0, 1672}, kTex0, kSampler0}, 64};
// The conversion writes output 0 from temporary 0. Its second source is the pack code and its
// third tells whether values are normalised, both given as literals.
const Rec kBackgroundConversion{171, 0, 6, 1, 15, {{0, 0, 1, 1672}, {0, 22, 0, 0}, {1, 22, 0, 0}, {0, 22, 0, 0}}};

class PixelShaderTest : public testing::Test {
 protected:
  // The fake compiler's state is shared by all tests, so its recorded calls and records must be
  // cleared before each one.
  void SetUp() override { ResetFake(); }
};

TEST_F(PixelShaderTest, BackgroundProgramAndParameters)
{
  ASSERT_EQ(Compile(Background()), 1u);
  ExpectBody({{84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64}, kBackgroundConversion});
  const FakeShaderCompiler &f = Fake();
  EXPECT_EQ(f.compileCalls, 1);
  // The count also shows that a successful compile does not run the cleanup itself; doing so would
  // leave the caller with a program already torn down.
  EXPECT_EQ(f.cleanupCalls, 1);   // the caller's release only
  EXPECT_EQ(f.context, Background().context);
  const VbkProgramParameters &p = f.parameters;
  EXPECT_EQ(p.flags, 0x4026u);
  EXPECT_EQ(p.setupWord, 0x428u);
  EXPECT_EQ(p.sampleMode, 1u);
  EXPECT_EQ(p.sampleCount, 1u);
  EXPECT_EQ(p.word32, 0u);
  EXPECT_EQ(p.word36, 128u);
  EXPECT_EQ(p.word88, 248u);
  for (uint32_t w : p.words192) EXPECT_EQ(w, 0xffffffffu);
  EXPECT_EQ(p.word804, 15u);
  EXPECT_EQ(p.word808, 8u);
  EXPECT_EQ(p.samplerCount, 1u);
  EXPECT_EQ(p.imageCount, 1u);
  EXPECT_EQ(p.renderTargetSetup, Background().renderTargetSetup);
  EXPECT_TRUE(f.initsMatchTextures);
  // The constants of the compile call.
  EXPECT_EQ(f.constantCount, 2u);
  EXPECT_EQ(f.constantValue, 3u);
  EXPECT_EQ(f.constantFloats[0], 0.0f);
  EXPECT_EQ(f.constantFloats[1], 1.0f);
  EXPECT_EQ(f.value, 3u);
  EXPECT_EQ(f.a, 3);
  EXPECT_EQ(f.b, 2);
}

TEST_F(PixelShaderTest, ParameterRecordOutsideTheBackground)
{
  PixelShaderDesc d = Background();
  d.renderTargetSetup = nullptr;
  d.sampleCount = 4;
  PixelShaderOutputDesc o{};
  o.requestBit19 = o.omitBit14 = o.requestBit8 = o.requestBit0 = o.wideFlags = 1;
  ASSERT_EQ(Compile(d, o), 1u);
  const VbkProgramParameters &p = Fake().parameters;
  // Compared with the background's 0x4026, bit 14 is gone, as omitBit14 asks, and bits 0, 8 and 19
  // appear for the three requests. Bits 6 and 22 are also set in this combined configuration.
  EXPECT_EQ(p.flags, 1u << 22 | 0x66u | 1u | 0x80000u | 0x100u);
  // The word is 0x428 with the background's render-target set-up and loses bit 3 in this
  // configuration.
  EXPECT_EQ(p.setupWord, 0x420u);
  // The mode is not the sample count itself: four samples give 3, while one sample gives 1.
  EXPECT_EQ(p.sampleMode, 3u);
  EXPECT_EQ(p.sampleCount, 4u);
}

TEST_F(PixelShaderTest, ImageParameterMaskAndKindTwo)
{
  PixelShaderDesc d = Background();
  d.imageParamMask = 1;
  d.sampleSlotMask = 3;
  d.slotChannels[1] = 15;
  d.slotFormats[1] = 89;
  d.slotFormatCodes[1] = 1;
  // Compiled directly instead of through Compile, which would release the arrays before they could
  // be looked at.
  VbkCompiledProgram *program = nullptr;
  PixelShaderOutputDesc o{};
  ASSERT_EQ(CompilePixelShader(&d, &program, &o), 1u);
  ASSERT_EQ(program->parameters->imageCount, 2u);
  // Slot 0 is in imageParamMask and gets 2, slot 1 is not and gets 1, although both are sampled in
  // the same way.
  EXPECT_EQ(program->parameters->imageParameters[0].words[0], 2u);
  EXPECT_EQ(program->parameters->imageParameters[1].words[0], 1u);
  EXPECT_EQ(program->parameters->imageParameters[0].words[1], 0u);
  // Word 8 keeps the value the initialiser put there, so the array was initialised before the
  // individual words were filled in. The other order would wipe out those words.
  EXPECT_EQ(program->parameters->imageParameters[0].words[8], 0x1au);   // initialised first
  EXPECT_EQ(program->parameters->samplerParameters[1].words[8], 0x5au);
  Release(program);

  d.kind = PS_KIND_SAMPLE_WITH_SETUP;
  // The mask is cleared so that the 1 found in word 1 can come only from the kind.
  d.imageParamMask = 0;
  ASSERT_EQ(CompilePixelShader(&d, &program, &o), 1u);
  EXPECT_EQ(program->parameters->imageParameters[1].words[1], 1u);
  Release(program);
}

TEST_F(PixelShaderTest, ResultingPrograms)
{
  struct Case {
    const char *name;
    // A plain function pointer is enough because none of the lambdas capture anything.
    void (*set)(PixelShaderDesc &);
    std::vector<Rec> body;
  };
  // Two traces help in reading the lists. Kind 0 with channels x and y first loads z and w (mask
  // 12) from the present output, then moves x and y in, so the full-width conversion does not lose
  // the unwritten channels. Coordinate set-up 1 swaps the axes: y takes the input's x, and x is
  // computed from input 1 and the input's y.
  const Case cases[] = {
    {"kind 0, channels x and y",
     [](PixelShaderDesc &d) { d.kind = PS_KIND_CONVERT_INPUTS; d.slotChannels[0] = 3; },
     {{169, 0, 0, 1, 12, {{0, 6, 1, 1672}, {0, 22, 0, 0}, {1, 22, 0, 0}, {0, 22, 0, 0}}},
      {160, 0, 0, 1, 3, {{0, 3, 1, 1672}}},
      kBackgroundConversion}},
    {"kind 0, all channels",
     [](PixelShaderDesc &d) { d.kind = PS_KIND_CONVERT_INPUTS; },
     {{171, 0, 6, 1, 15, {{0, 3, 1, 1672}, {0, 22, 0, 0}, {1, 22, 0, 0}, {0, 22, 0, 0}}}}},
    {"kind 2",
     [](PixelShaderDesc &d) { d.kind = PS_KIND_SAMPLE_WITH_SETUP; },
     {{160, 0, 0, 0, 3, {kIter0}},
      {160, 0, 0, 0, 4, {{4, 11, 5, 1672}}},
      {84, 0, 0, 1, 15, {{0, 0, 0, 2696}, kTex0, kSampler0}, 64},
      kBackgroundConversion}},
    {"coordinate set-up 1",
     [](PixelShaderDesc &d) { d.coordinateSetup = 1; },
     {{160, 0, 0, 0, 2, {{0, 11, 0, 0}}},
      {3, 0, 0, 0, 1, {{1, 3, 0, 0}, {0, 11, 0, 585}}},
      kSampleFromTemp0, kBackgroundConversion}},
    {"coordinate set-up 2",
     [](PixelShaderDesc &d) { d.coordinateSetup = 2; },
     {{3, 0, 0, 0, 1, {{0, 3, 0, 0}, {0, 11, 0, 0}}},
      {3, 0, 0, 0, 2, {{1, 3, 0, 585}, {0, 11, 0, 585}}},
      kSampleFromTemp0, kBackgroundConversion}},
    {"coordinate set-up 3",
     [](PixelShaderDesc &d) { d.coordinateSetup = 3; },
     {{160, 0, 0, 0, 1, {{0, 11, 0, 585}}},
      {3, 0, 0, 0, 2, {{0, 3, 0, 0}, {0, 11, 0, 0}}},
      kSampleFromTemp0, kBackgroundConversion}},
    {"coordinate set-up 4 with image parameters",
     [](PixelShaderDesc &d) { d.coordinateSetup = 4; d.imageParamMask = 1; },
     {{160, 0, 0, 0, 15, {kIter0}},
      {3, 0, 0, 0, 2, {{1, 3, 0, 1672}, {0, 0, 0, 1672}}},
      {160, 0, 0, 0, 4, {{4, 11, 5, 1672}}},
      {84, 0, 0, 1, 15, {{0, 0, 0, 2696}, kTex0, kSampler0}, 64},
      kBackgroundConversion}},
    {"extended sample",
     [](PixelShaderDesc &d) { d.extendedSampleMask = 1; },
     {{97, 0, 0, 1, 15, {kIter0, kTex0, kSampler0, {5, 11, 5, 1672}, {0, 3, 0, 1672}}, 64, 18},
      kBackgroundConversion}},
    {"kind 5, channels x and z",
     [](PixelShaderDesc &d) {
       // The literal 0xff00ff00 covers the bytes of y and w, the two channels not being written.
       // The first record keeps those bytes of the old output, and the second merges the new x and
       // z into them.
       d.kind = PS_KIND_COPY;
       d.colourSlotMask = 1;
       d.slotChannels[0] = 5;
       d.slotComponents[0] = 4;
       // An extra output appends one move after the colour copy, reading input register 1, the one
       // after the colour in register 0.
       d.extraOutput = 0;
     },
     {{63, 0, 6, 5, 1, {{0, 6, 5, 0}, {0xff00ff00, 22, 5, 0}}},
      {67, 0, 6, 5, 3, {{0, 3, 5, 1672}, {0, 6, 5, 2888}}},
      {160, 0, 6, 0, 1, {{1, 3, 0, 0}}}}},
    {"blue-first format",
     [](PixelShaderDesc &d) { d.slotFormats[0] = kTestFormatBlueFirst; },
     {{84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64},
      {171, 0, 6, 1, 15, {{0, 0, 1, 1546}, {0, 22, 0, 0}, {1, 22, 0, 0}, {0, 22, 0, 0}}}}},
    {"three textures of format 208",
     [](PixelShaderDesc &d) { d.slotFormats[0] = kTestFormatThreeTextures; },
     {{84, 1, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64},
      {160, 0, 0, 1, 1, {{1, 0, 1, 0}}},
      {84, 1, 0, 1, 15, {kIter0, {1, 4, 0, 1672}, {1, 27, 0, 1672}}, 64},
      {160, 0, 0, 1, 2, {{1, 0, 1, 0}}},
      {84, 1, 0, 1, 15, {kIter0, {2, 4, 0, 1672}, {2, 27, 0, 1672}}, 64},
      {160, 0, 0, 1, 4, {{1, 0, 1, 0}}},
      kBackgroundConversion}},
    {"special pack of format code 5",
     [](PixelShaderDesc &d) { d.slotFormatCodes[0] = 5; },
     {{84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64},
      {171, 0, 6, 1, 15, {{0, 0, 1, 1672}, {14, 22, 0, 0}, {0, 22, 0, 0}, {1, 22, 0, 0}}}}},
  };
  ScopedTestPixelFormats formats;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test and not once per case, so the recorded program has to be cleared
    // here.
    ResetFake();
    PixelShaderDesc d = Background();
    c.set(d);
    PixelShaderOutputDesc o{};
    // Allowed for every case, yet it changes only the one with format code 5. There the literals
    // become 14, 0, 1 in place of 0, 1, 0; without permission the same format and code give a
    // plain conversion with pack code 14.
    o.allowSpecialPack = 1;
    ASSERT_EQ(Compile(d, o), 1u);
    ExpectBody(c.body);
  }
}

TEST_F(PixelShaderTest, EmptyKindHasPreambleAndEndOnly)
{
  PixelShaderDesc d = Background();
  d.kind = PS_KIND_EMPTY;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({});
  // The description still asks for slot 0 to be sampled, but this kind ignores the slot masks, so
  // no sampler is counted and no array is allocated.
  EXPECT_EQ(Fake().parameters.samplerCount, 0u);
  EXPECT_EQ(Fake().parameters.samplerParameters, nullptr);
}

// The pack code and opcode of the output conversion, by format class.
TEST_F(PixelShaderTest, OutputConversionsByFormatClass)
{
  struct Case { uint32_t format, code; uint32_t opcode, pack, normalised; };
  // The result depends on the pair, not on the format alone: kTestFormatFloat10 packs with 8 under
  // code 15 but with 14 under code 1. Integer classes use opcode 174, all the others 171.
  const Case cases[] = {
    {kTestFormatInteger, 1, 174, 0, 0},
    {kTestFormatSignedInteger, 1, 174, 1, 0},
    {kTestFormatSignedInteger10, 1, 174, 9, 0},
    {kTestFormatInteger16, 1, 174, 3, 0},
    {kTestFormatFloat, 1, 171, 14, 0},
    {kTestFormatFloat32, 1, 171, 15, 0},
    {kTestFormatFloat10, 15, 171, 8, 0},
    {kTestFormatFloat10, 1, 171, 14, 0},
    {kTestFormatSRGB, 1, 171, 14, 0},
    {89, 5, 171, 14, 0},
    {kTestFormatSigned8, 1, 171, 1, 1},
    {kTestFormatUnorm16, 1, 171, 3, 1},
    {kTestFormatWidth24, 1, 171, 15, 1},
    {kTestFormatWide, 15, 171, 8, 1},
    {kTestFormatWide, 1, 171, 14, 0},
  };
  ScopedTestPixelFormats formats;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " code " << c.code);
    ResetFake();
    PixelShaderDesc d = Background();
    d.slotFormats[0] = c.format;
    d.slotFormatCodes[0] = c.code;
    ASSERT_EQ(Compile(d), 1u);
    // Preamble, sample, conversion and end make four records, so the conversion is at index 2. The
    // assertion guards that index.
    ASSERT_EQ(Fake().records.size(), 4u);
    const VbkInputInstruction &r = Fake().records[2];
    EXPECT_EQ(r.opcode, c.opcode);
    EXPECT_EQ(r.sources[1].number, c.pack);
    EXPECT_EQ(r.sources[2].number, c.normalised);
    // 99 is none of the expected codes, so a call that reported success without storing a code
    // would be caught.
    uint32_t pack = 99;
    EXPECT_EQ(PixelShaderPackCode(c.format, c.code, &pack), 1u);
    EXPECT_EQ(pack, c.pack);
  }
}

TEST_F(PixelShaderTest, IntegerSpecialCases)
{
  ScopedTestPixelFormats formats;
  // 32-bit integer channels take a plain move.
  PixelShaderDesc d = Background();
  // The description is carried through the whole test and only changed where noted, so the later
  // parts inherit what is set here.
  d.slotFormats[0] = kTestFormatInteger32;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64}, {160, 0, 6, 1, 15, {{0, 0, 1, 1672}}}});

  // Unsigned 10-bit integers: pack code 8 into a temporary, then a move of it ...
  ResetFake();
  // The conversion cannot go straight to the output here: it writes temporary 2, and a move then
  // copies that to output 0.
  d.slotFormats[0] = kTestFormatInteger10;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64},
              {174, 2, 0, 1, 15, {{0, 0, 1, 1672}, {8, 22, 0, 0}, {0, 22, 0, 0}, {0, 22, 0, 0}}},
              {160, 0, 6, 1, 15, {{2, 0, 1, 1672}}}});

  // ... except on the sample path of the input conversion: one move with formats 5.
  ResetFake();
  // The format is still the 10-bit one from the step before; only the source of the colour changes
  // from a texture to an input.
  d.kind = PS_KIND_CONVERT_INPUTS;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{160, 0, 6, 5, 15, {{0, 3, 5, 1672}, {6, 22, 0, 0}}}});
}

TEST_F(PixelShaderTest, ColourCopyMovesBySlotOffset)
{
  PixelShaderDesc d = Background();
  d.kind = PS_KIND_COPY;
  d.colourSlotMask = 0x7;
  // Slot 0: three components; slot 1: three components from offset 3 (spills over);
  // slot 2: format code 6 with channels x, y of mask 0xf, from offset 2.
  d.slotChannels[0] = d.slotChannels[1] = 15;
  d.slotFormatCodes[1] = 1;
  // In these slots the write mask is what the channels and the channel mask have in common: 15 and
  // 7 give 7 for slots 0 and 1, and 3 and 15 give 3 for slot 2.
  d.slotChannelMask[0] = 0x7;
  d.slotChannelMask[1] = 0x7;
  // Slots take their input components one after another, four to a register. Slot 0 uses
  // components 0 to 2. Slot 1 uses 3 to 5, so its x comes from w of register 0 (3507 selects w)
  // and its y and z from x and y of register 1 (1094 shifts them up by one). Slot 2 starts at 6,
  // the z of register 1, and 3482 brings z and w down to x and y.
  d.slotComponents[0] = d.slotComponents[1] = 3;
  d.slotChannels[2] = 3;
  d.slotChannelMask[2] = 0xf;
  d.slotFormatCodes[2] = 6;
  d.slotComponents[2] = 2;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{160, 0, 6, 0, 7, {{0, 3, 0, 1672}}},
              {160, 1, 6, 0, 1, {{0, 3, 0, 3507}}},
              {160, 1, 6, 0, 6, {{1, 3, 0, 1094}}},
              {160, 2, 6, 0, 3, {{1, 3, 0, 3482}}}});
}

TEST_F(PixelShaderTest, MaskedWritesOfSixteenBitAndTwoTenTenTenFormats)
{
  PixelShaderDesc d = Background();
  d.kind = PS_KIND_COPY;
  d.colourSlotMask = 1;
  d.slotChannels[0] = 0x6;   // y and z
  d.slotComponents[0] = 2;
  // Sixteen-bit channels fill two output words, so each word gets its own mask. Writing y keeps x,
  // the low half of word 0 (0x0000ffff), and writing z keeps w, the high half of word 1
  // (0xffff0000).
  d.slotFormatCodes[0] = 3;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{63, 0, 6, 5, 1, {{0, 6, 5, 0}, {0x0000ffff, 22, 5, 0}}},
              {63, 0, 6, 5, 2, {{0, 6, 5, 585}, {0xffff0000, 22, 5, 0}}},
              {67, 0, 6, 5, 3, {{0, 3, 5, 1672}, {0, 6, 5, 2888}}}});
  ResetFake();
  // Everything fits in one word again. The literal works out to 0x003ffffc, which keeps the twenty
  // bits of y and z and clears the two lowest bits and the ten highest, where w and x are to go.
  d.slotFormatCodes[0] = 15;
  d.slotChannels[0] = 0x9;   // x and w
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{63, 0, 6, 5, 1, {{0, 6, 5, 0}, {0xfffffffcu & 0x3fffffu, 22, 5, 0}}},
              {67, 0, 6, 5, 3, {{0, 3, 5, 1672}, {0, 6, 5, 2888}}}});
}

TEST_F(PixelShaderTest, CopyAndSampleRunBothBuilders)
{
  PixelShaderDesc d = Background();
  d.kind = PS_KIND_COPY_AND_SAMPLE;
  // For this kind the sampled slots come from sampleSlotMask4, so the ordinary mask is emptied to
  // show that it is not needed.
  d.sampleSlotMask = 0;
  d.colourSlotMask = 1;
  d.slotChannelMask[0] = 0xf;
  d.slotComponents[0] = 4;
  // Slot 1 is sampled but is the first to be so: texture, sampler and coordinates are numbered 0,
  // while the output keeps the slot number 1. The copy's records come before those of the sample.
  d.sampleSlotMask4 = 2;
  d.slotChannels[1] = 15;
  d.slotFormats[1] = 89;
  d.slotFormatCodes[1] = 1;
  ASSERT_EQ(Compile(d), 1u);
  ExpectBody({{160, 0, 6, 0, 15, {{0, 3, 0, 1672}}},
              {84, 0, 0, 1, 15, {kIter0, kTex0, kSampler0}, 64},
              {171, 1, 6, 1, 15, {{0, 0, 1, 1672}, {0, 22, 0, 0}, {1, 22, 0, 0}, {0, 22, 0, 0}}}});
  EXPECT_EQ(Fake().parameters.samplerCount, 1u);
}

// Every failure returns 0 with nothing left allocated (the leak check of the sanitizer run).
TEST_F(PixelShaderTest, FailurePaths)
{
  // The flag separates refusals made while the program is being built from a failure reported by
  // the compiler itself.
  struct Case { const char *name; void (*set)(PixelShaderDesc &); bool compilerCalled; };
  const Case cases[] = {
    {"kind 6", [](PixelShaderDesc &d) { d.kind = 6; }, false},
    {"colour-copy format code 0",
     [](PixelShaderDesc &d) { d.kind = PS_KIND_COPY; d.colourSlotMask = 1; d.slotFormatCodes[0] = 0; }, false},
    {"colour-copy format code 16",
     [](PixelShaderDesc &d) { d.kind = PS_KIND_COPY; d.colourSlotMask = 1; d.slotFormatCodes[0] = 16; }, false},
    {"format without a descriptor", [](PixelShaderDesc &d) { d.slotFormats[0] = 253; }, false},
    {"format without channels", [](PixelShaderDesc &d) { d.slotFormats[0] = 1; }, false},
    {"width without a pack code", [](PixelShaderDesc &d) { d.slotFormats[0] = kTestFormatWidth12; }, false},
    {"compiler failure", [](PixelShaderDesc &) { Fake().result = 7; }, true},
  };
  ScopedTestPixelFormats formats;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The reset has to come before the case is applied, because the compiler-failure case sets its
    // result in the fake and would otherwise be undone.
    ResetFake();
    PixelShaderDesc d = Background();
    c.set(d);
    // A marker value: a failed compile must leave the caller's pointer as it was, so the caller
    // must not release it after a zero return.
    VbkCompiledProgram *program = reinterpret_cast<VbkCompiledProgram *>(0x1);
    PixelShaderOutputDesc o{};
    EXPECT_EQ(CompilePixelShader(&d, &program, &o), 0u);
    EXPECT_EQ(program, reinterpret_cast<VbkCompiledProgram *>(0x1));
    EXPECT_EQ(Fake().compileCalls, c.compilerCalled ? 1 : 0);
    // Once the compiler has run, its partial result must be cleaned up even though it failed, and
    // exactly once. When it never ran there is nothing to clean.
    EXPECT_EQ(Fake().cleanupCalls, c.compilerCalled ? 1 : 0);
  }
}

TEST_F(PixelShaderTest, RecordRoomIsUsedToTheLastRecordAndNoFurther)
{
  // Three 8-bit masked copies (2 records each), thirteen 16-bit ones (3 each), eleven sampled
  // slots of format 208 with a set-up (10 each) and one of format 89 (5), with the preamble
  // and the end: exactly the 162 records of the room. One extra record more is refused.
  ScopedTestPixelFormats formats;
  PixelShaderDesc d = Background();
  d.kind = PS_KIND_COPY_AND_SAMPLE;
  d.colourSlotMask = 0xffff;
  d.sampleSlotMask4 = 0xfff;
  d.imageParamMask = 0xfff;
  // Set-up 1 costs two records and the image parameters one more. A slot of format 208 then needs
  // three samples, three moves and a conversion, 3 + 7 = 10, and one of format 89 needs a sample
  // and a conversion, 3 + 2 = 5. The total is 3 * 2 + 13 * 3 + 11 * 10 + 5 + 2 = 162.
  d.coordinateSetup = 1;
  for (int i = 0; i < 16; i++) {
    d.slotChannels[i] = 0x3;
    d.slotFormatCodes[i] = i < 3 ? 1 : 3;
    // Slots 12 to 15 also get format 89, but they are outside the sample mask and are only copied.
    d.slotFormats[i] = i < 11 ? uint32_t(kTestFormatThreeTextures) : 89u;
  }
  ASSERT_EQ(Compile(d), 1u);
  EXPECT_EQ(Fake().records.size(), 162u);
  // Eleven slots with three textures each and one with a single texture: 11 * 3 + 1 = 34.
  EXPECT_EQ(Fake().parameters.samplerCount, 34u);
  EXPECT_TRUE(Fake().initsMatchTextures);

  // Nothing is left allocated (the sanitizer run checks leaks) and the compiler is not called.
  ResetFake();
  // The extra output needs one more move, the 163rd record. The builder has to notice this before
  // writing past the room, and so before the compiler is called.
  d.extraOutput = 0;
  EXPECT_EQ(Compile(d), 0u);
  EXPECT_EQ(Fake().compileCalls, 0);
}

}  // namespace
