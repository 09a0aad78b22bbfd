// The shader-compiler stand-in: contexts through the caller's memory, the check of the
// input program and the code it writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vbk_quillet.h"

namespace {

int g_live = 0;                 // blocks handed out by the callbacks and not freed
std::vector<std::string> g_log;

void *CountingAlloc(size_t size) { g_live++; return std::malloc(size); }
// A null pointer is passed on to free but not counted, so the count moves only for blocks that
// were handed out.
void CountingFree(void *p) { if (p) g_live--; std::free(p); }
void RecordLog(const char *line) { g_log.push_back(line); }

// The whole record is zeroed first, so the sources and the next link start at 0 and a test can set
// or spoil a single field without stray values elsewhere.
VbkInputInstruction Record(uint32_t opcode, uint32_t destType = 0, uint32_t destNumber = 0,
                           uint8_t mask = 0)
{
  VbkInputInstruction r;
  std::memset(&r, 0, sizeof r);
  r.opcode = opcode;
  r.destType = destType;
  r.destNumber = destNumber;
  r.destMask = mask;
  return r;
}

// A background-like program: preamble, sample of texture 0 into temporary 2, conversion
// into output 0, end.
struct Program {
  // The next links point into this vector's storage, so inserting or erasing records leaves them
  // stale until Link runs again.
  std::vector<VbkInputInstruction> records;
  VbkProgramParameters params;

  // The order fixes the indexes the tests edit: 0 is the preamble, 1 the sample, 2 the conversion
  // and 3 the end record. The preamble's first operand must keep both its number and its type, as
  // changing either one makes the compile fail.
  Program()
  {
    records.push_back(Record(134));
    records[0].sources[0].number = 0xffffffffu;
    records[0].sources[0].type = 13;
    // Mask 15 covers four channels. Source 1 carries the texture index and source 2 the sampler
    // index, both left at 0.
    VbkInputInstruction sample = Record(84, 0, 2, 15);
    sample.sources[0].type = 11;
    sample.sources[1].type = 4;
    sample.sources[2].type = 27;
    records.push_back(sample);
    VbkInputInstruction convert = Record(171, 6, 0, 15);
    convert.sources[1].type = 22;
    records.push_back(convert);
    records.push_back(Record(125));
    std::memset(&params, 0, sizeof params);
    // This setup word goes with a null renderTargetSetup; 0x428 is the one accepted once a setup
    // is attached.
    params.setupWord = 0x420;
    // With a count of one, index 0 is the only one in range, and index 1 is already refused.
    params.samplerCount = params.imageCount = 1;
  }
  // Rebuilds the chain from the vector's current order and returns its head. The vector must not
  // be empty, because back() is used without a check.
  VbkInputInstruction *Link()
  {
    for (size_t i = 0; i + 1 < records.size(); i++)
      records[i].next = &records[i + 1];
    records.back().next = nullptr;
    return records.data();
  }
};

class QuilletTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The counter is reset before the context is created, since creation itself allocates through
    // CountingAlloc and that block has to be counted.
    g_live = 0;
    g_log.clear();
    // A value inherited from the environment would make the compiles fail, so it is removed here
    // and again in TearDown.
    unsetenv("KSX_VBK_FAIL_COMPILE");
    context = KSXQuilletCreateContext(CountingAlloc, CountingFree, RecordLog, nullptr, 0);
    ASSERT_NE(context, nullptr);
    // Starting from zero bytes lets a test compare the whole struct to show that a failed compile
    // wrote nothing.
    std::memset(&out, 0, sizeof out);
  }
  void TearDown() override
  {
    // The context goes first because it may still hold compiled code; only then must the live
    // count be back at 0.
    KSXQuilletDestroyContext(context);
    EXPECT_EQ(g_live, 0);
    unsetenv("KSX_VBK_FAIL_COMPILE");
  }
  // Links the records just before compiling, so callers may edit them freely beforehand but cannot
  // pass in links of their own. The constants are locals and stay valid only for the duration of
  // the call.
  int32_t Compile(Program &p)
  {
    const uint32_t three = 3;
    const float floats[2] = {0.0f, 1.0f};
    const VbkConstants constants = {2, &three, floats};
    return KSXQuilletCompileToHw(context, p.Link(), &constants, &p.params, &out, &three, 3, 2);
  }
  KSXQuilletContext *context = nullptr;
  VbkCompiledProgram out;
};

TEST_F(QuilletTest, ValidProgramGetsHeaderAndOneEntryPerRecordAndNothingElse)
{
  Program p;
  ASSERT_EQ(Compile(p), 0);
  EXPECT_TRUE(g_log.empty());
  ASSERT_NE(out.code, nullptr);
  // A 16-byte header and 16 bytes for each of the four records make 80 bytes.
  EXPECT_EQ(out.codeSizeBytes, 16u + 4 * 16u);
  EXPECT_EQ(out.tempCount, 3u);   // temporary 2 is the highest written
  EXPECT_EQ(std::memcmp(out.code, "QLC1", 4), 0);
  uint32_t word;
  // The header holds the record count at byte 4 and the temporary count at byte 8. They are copied
  // out with memcpy because the code is a byte buffer.
  std::memcpy(&word, out.code + 4, 4);
  EXPECT_EQ(word, 4u);
  std::memcpy(&word, out.code + 8, 4);
  EXPECT_EQ(word, 3u);
  const uint32_t opcodes[] = {134, 84, 171, 125};
  for (int i = 0; i < 4; i++) {
    // Entry i starts at 16 + 16 * i with its opcode, so the sample's opcode is read at byte 32.
    std::memcpy(&word, out.code + 16 + 16 * i, 4);
    EXPECT_EQ(word, opcodes[i]) << i;
  }
  // Within an entry the destination type is byte 8 and the mask byte 9, which puts the sample's
  // mask at byte 41 and the conversion's type at byte 56.
  EXPECT_EQ(out.code[16 + 16 + 9], 15);    // sample's write mask
  EXPECT_EQ(out.code[16 + 32 + 8], 6);     // conversion writes an output register

  // Only the size, the temporaries and the code pointer are written.
  VbkCompiledProgram masked = out;
  // With the three expected fields cleared in a copy, a nonzero byte written elsewhere makes the
  // comparison fail.
  masked.codeSizeBytes = 0;
  masked.tempCount = 0;
  masked.code = nullptr;
  static const VbkCompiledProgram zero{};
  EXPECT_EQ(std::memcmp(&masked, &zero, sizeof zero), 0);

  EXPECT_GT(g_live, 1);   // the code lives in the caller's memory
  KSXCleanupQuilletHw(context, &out);
  EXPECT_EQ(out.code, nullptr);
  EXPECT_EQ(g_live, 1);   // only the context is left
}

TEST_F(QuilletTest, RenderTargetSetupWantsTheMatchingSetupWord)
{
  KSXQuilletRenderTargetDesc desc = {{4, -1, -1, -1, -1, 0}};
  KSXQuilletRenderTargetSetup *setup = KSXQuilletCreateRenderTargetSetup(context, &desc, 1, 0);
  ASSERT_NE(setup, nullptr);
  Program p;
  p.params.renderTargetSetup = setup;
  // The program still has setup word 0x420, which is valid only without a setup, so attaching one
  // makes the compile fail.
  EXPECT_NE(Compile(p), 0);
  p.params.setupWord = 0x428;
  EXPECT_EQ(Compile(p), 0);
  KSXCleanupQuilletHw(context, &out);
  // The setup was created from the context, so it is destroyed before TearDown destroys that
  // context.
  KSXQuilletDestroyRenderTargetSetup(setup);

  // A count of zero, a missing description and a missing context are each refused with null.
  EXPECT_EQ(KSXQuilletCreateRenderTargetSetup(context, &desc, 0, 0), nullptr);
  EXPECT_EQ(KSXQuilletCreateRenderTargetSetup(context, nullptr, 1, 0), nullptr);
  EXPECT_EQ(KSXQuilletCreateRenderTargetSetup(nullptr, &desc, 1, 0), nullptr);
}

TEST_F(QuilletTest, InvalidProgramsFailWithALogLineAndWriteNothing)
{
  struct Case {
    const char *name;
    std::function<void(Program &)> spoil;
  };
  // Each entry breaks one rule of an otherwise valid program. The last inserts 159 fillers after
  // the preamble: 4 + 159 = 163 records, with the preamble still first and the end record still
  // last.
  const Case cases[] = {
      {"first record not the preamble", [](Program &p) { p.records.erase(p.records.begin()); }},
      {"preamble operand register", [](Program &p) { p.records[0].sources[0].number = 0; }},
      {"preamble operand type", [](Program &p) { p.records[0].sources[0].type = 0; }},
      {"no end record", [](Program &p) { p.records.pop_back(); }},
      {"second preamble", [](Program &p) { p.records[1] = p.records[0]; }},
      {"unknown opcode", [](Program &p) { p.records[1].opcode = 85; }},
      {"unknown destination type", [](Program &p) { p.records[2].destType = 7; }},
      {"unknown source type", [](Program &p) { p.records[2].sources[3].type = 12; }},
      {"mask beyond four channels", [](Program &p) { p.records[1].destMask = 16; }},
      {"texture index at the count", [](Program &p) { p.records[1].sources[1].number = 1; }},
      {"sampler index at the count", [](Program &p) { p.records[1].sources[2].number = 1; }},
      {"no textures", [](Program &p) { p.params.samplerCount = 0; }},
      {"setup word without setup", [](Program &p) { p.params.setupWord = 0x428; }},
      {"163 records",
       [](Program &p) { p.records.insert(p.records.begin() + 1, 159, Record(160, 0, 0, 1)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    c.spoil(p);
    // Clearing the log for each case makes the size check mean exactly one line per refusal.
    g_log.clear();
    EXPECT_NE(Compile(p), 0);
    EXPECT_EQ(g_log.size(), 1u);
    static const VbkCompiledProgram zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof zero), 0);
  }

  Program full;
  // 4 + 158 = 162 records is the longest program accepted, one fewer than the refused case in the
  // table.
  full.records.insert(full.records.begin() + 1, 158, Record(160, 0, 0, 1));
  EXPECT_EQ(Compile(full), 0) << "162 records are allowed";
  KSXCleanupQuilletHw(context, &out);
}

TEST_F(QuilletTest, CycleIsRefused)
{
  Program p;
  p.Link();
  // The conversion now leads back to the sample, so following the links never reaches the end
  // record.
  p.records[2].next = &p.records[1];
  const uint32_t three = 3;
  // The compiler is called directly because Compile would relink the records and undo the cycle.
  EXPECT_NE(KSXQuilletCompileToHw(context, p.records.data(), nullptr, &p.params, &out, &three, 3, 2), 0);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find("cycle"), std::string::npos);
}

TEST_F(QuilletTest, SwitchFailsEveryCompile)
{
  // The context already exists at this point, so the switch has to take effect at compile time,
  // not only when a context is created.
  setenv("KSX_VBK_FAIL_COMPILE", "1", 1);
  Program p;
  EXPECT_NE(Compile(p), 0);
  EXPECT_EQ(g_log.size(), 1u);
  EXPECT_EQ(out.code, nullptr);
}

TEST_F(QuilletTest, ContextNeedsItsCallbacksAndFreesForgottenCode)
{
  // Each refused creation must also leave no block behind, or the live count in TearDown would not
  // return to 0.
  EXPECT_EQ(KSXQuilletCreateContext(nullptr, CountingFree, RecordLog, nullptr, 0), nullptr);
  EXPECT_EQ(KSXQuilletCreateContext(CountingAlloc, nullptr, RecordLog, nullptr, 0), nullptr);
  EXPECT_EQ(KSXQuilletCreateContext(CountingAlloc, CountingFree, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(KSXQuilletCreateContext(CountingAlloc, CountingFree, RecordLog, nullptr, 1), nullptr);
  Program p;
  ASSERT_EQ(Compile(p), 0);
  // A record that this context did not fill is left alone by the cleanup.
  VbkCompiledProgram foreign{};
  // These bytes are on the stack, so passing them to CountingFree would be invalid; the cleanup
  // has to recognise which code belongs to its context.
  uint8_t bytes[4] = {};
  foreign.code = bytes;
  KSXCleanupQuilletHw(context, &foreign);
  EXPECT_EQ(foreign.code, bytes);
  // TearDown destroys the context with the code still out and checks nothing leaks.
}

TEST(QuilletParameters, InitialisersClearTheEntry)
{
  VbkTextureParameters entry;
  // The nonzero fill makes a word that an initialiser skipped show up as 0x5a5a5a5a.
  std::memset(&entry, 0x5a, sizeof entry);
  KSXQuilletInitSamplerParameters(&entry);
  for (uint32_t w : entry.words) EXPECT_EQ(w, 0u);
  // Filled again because the sampler initialiser has just cleared the entry.
  std::memset(&entry, 0x5a, sizeof entry);
  KSXQuilletInitImageParameters(&entry);
  for (uint32_t w : entry.words) EXPECT_EQ(w, 0u);
}

}  // namespace
