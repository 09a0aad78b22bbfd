// End to end: writes small trace files, runs the program and compares its
// standard output, standard error and exit status exactly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "htb_format_table.h"
#include "run_program.h"
#include "trace_words.h"

using namespace htbtest;
using ksxtest::RunOptions;
using ksxtest::RunProgram;
using ksxtest::RunResult;

namespace {

// Each CliCase is one run of the program with its arguments, input bytes and expected results.
// Cases() builds the table before a temporary directory exists, so paths appear as {FILE} and
// {DIR}, and the test body expands them in arguments and expected texts alike. Short traces have
// their expected text written out, while the long ones take it from ReferenceDecode. The long
// traces are laid out around multiples of this ring size, so it must agree with the ring the
// program uses.
constexpr uint32_t kRingWords = 0xc000;

const char kUsage[] = "Options:\n\t -bin FILE\tBinary trace buffer\n";
// Printed before the file is opened, so cases whose file cannot be read expect it too.
const char kUsingBin[] = "Using Bin: {FILE}\n";
const char kProblem[] = "Some problem processing the input trace file\n";

// The word appears as bare lower-case hex, so 0x70012345 is reported as (70012345).
std::string Warning(uint32_t word)
{
  char text[128];
  std::snprintf(text, sizeof text,
                "(!!!) WARN: Unrecognized id (%x). ksxhtb2txt may need to be updated!\n", word);
  return text;
}

// Cases fill this by position, so a new field belongs at the end with a default; one put in
// between would shift the values after it.
struct CliCase {
  std::string name;
  std::vector<std::string> args;
  // The test body also hands these bytes over as standard input data, which is how the pipe case
  // supplies a trace without a file.
  std::string file;  // bytes written to {FILE} unless `noFile`
  std::string out;
  std::string err;
  int status = 0;
  bool noFile = false;
  bool stdinPipe = false;
  // Standard output goes to /dev/full, where writes fail with "No space left on device".
  bool stdoutDevFull = false;
  double timeoutSeconds = 20;  // the program is killed after this
};

// GoogleTest finds this by argument type, so it must stay in CliCase's namespace. It keeps whole
// trace files out of failure messages.
void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }

// Fills `words` up to exactly `target` words with complete random records.
void FillExactly(Words &words, size_t target, std::mt19937 &rng)
{
  // A draw that does not fit is thrown away and another is made. With 8 words left, a 3-word
  // record would leave 5 and is refused, while a 4-word one leaves 4 and is taken. The gap on
  // entry must not be 1 or 2: a record has at least 3 words, so the loop would never end.
  while (words.size() < target) {
    Words record;
    const uint32_t length = AppendRandomRecord(record, rng);
    const size_t left = target - words.size();
    // Every rest but 1, 2 and 5 can be closed with 3- and 4-word records.
    if (length > left || left - length == 1 || left - length == 2 || left - length == 5)
      continue;
    words.insert(words.end(), record.begin(), record.end());
  }
}

Words EveryFormat()
{
  Words words;
  const std::vector<uint32_t> ids = RecordIds();
  for (uint32_t r = 0; r < ids.size(); ++r) {
    Words args;
    // Each argument carries its row and position: row 10, third argument is 0xa03, printed as
    // index=2563. A swapped or shifted argument therefore shows up in the text.
    for (uint32_t i = 0; i < HTB_ID_ARGS(ids[r]); ++i)
      args.push_back((r << 8) | (i + 1));
    AppendRecord(words, ids[r], r, 1000 + r, args);
  }
  return words;
}

// Written out from the format table, not from the program.
const char kEveryFormatText[] =
    R"(0000001000:    0-NONE> You should not use this string0000001001:    1-CTRL> HTB log mode set to 257 (1- all PID, 2 - restricted PID)
0000001002:    2-CTRL> HTB enable logging for PID 513
0000001003:    3-CTRL> HTB enable logging groups 0x00000301
0000001004:    4-CTRL> HTB log level set to 1025
0000001005:    5-CTRL> HTB operating mode set to 1281 (1 - droplatest, 2 - drop oldest, 3 - block)
0000001006:    6-CTRL> HTBFWSync OSTS=0000060100000602 CRTS=0000060300000604 CalcClkSpd=1541
0000001007:    7-CTRL> FW Sync scale info OSTS=0000070100000702 CRTS=0000070300000704 CalcClkSpd=1797
0000001008:    8-CTRL> FW Sync Partition marker: 2049
0000001009:    9-CTRL> FW Sync Partition repeat: 2305
0000001010:   10-MMU> MMU page op table entry page_id=00000a0100000a02 index=2563 level=2564 val=00000a0500000a06 map=2567
0000001011:   11-MMU> MMU allocating DevVAddr from 00000b0100000b02 to 00000b0300000b04
0000001012:   12-MMU> MMU freeing DevVAddr from 00000c0100000c02 to 00000c0300000c04
0000001013:   13-MMU> MMU mapping DevVAddr 00000d0100000d02 to DevPAddr 00000d0300000d04
0000001014:   14-MMU> MMU mapping PMR DevVAddr 00000e0100000e02 to DevPAddr 00000e0300000e04
0000001015:   15-MMU> MMU unmapping DevVAddr 00000f0100000f02
0000001016:   16-SYNC> Server sync allocation [00001001]
0000001017:   17-SYNC> Server sync unreferenced [00001101]
0000001018:   18-SYNC> Sync OP create 0x00001201, block count=4610, server syncs=4611, client syncs=4612
0000001019:   19-SYNC> Sync OP take 0x00001301 server syncs=4866, client syncs=4867
0000001020:   20-SYNC> Sync OP complete 0x00001401
0000001021:   21-SYNC> Sync OP destroy 0x00001501
0000001022:   22-MAIN> Kick TA: FWCtx 00001601 @ 5634
0000001023:   23-MAIN> Kick 3D: FWCtx 00001701 @ 5890
0000001024:   24-MAIN> Kick CDM: FWCtx 00001801 @ 6146
0000001025:   25-MAIN> Kick RTU: FWCtx 00001901 @ 6402
0000001026:   26-MAIN> Kick SHG: FWCtx 00001A01 @ 6658
0000001027:   27-MAIN> Kick 2D: FWCtx 00001B01 @ 6914
0000001028:   28-MAIN> Kick (uncounted) for all DMs
0000001029:   29-MAIN> FW CCB Cmd: 7425
0000001030:   30-BRG> Bridge call: start: 0000007681: bid 7682 fid 7683
0000001031:   31-BRG> Bridge call: start: 0000007937: bid 7938 fid 7939 error 7940
0000001032:   32-DBG> 0x00002001 0x00002002
)";

// Two and a half rings. Passes end at file words 49152 and 98300 (the first
// pass stops at the record that starts at 49148); the records at 49148 and
// 98298 cross both a pass end and the end of the word array. Each pass holds
// two unknown ids and one other unknown word.
struct LongTrace {
  Words words;
  std::vector<uint32_t> firstUnknownPerPass;
};

LongTrace TwoAndAHalfRings()
{
  LongTrace trace;
  Words &w = trace.words;
  std::mt19937 rng(20261217);
  const uint32_t tableRecord[7] = {1, 2, 3, 4, 5, 6, 7};
  // Puts two id-like unknown words around one that is not id-like. Only the first should be
  // reported in its pass, so that one is kept for the expected warnings.
  auto unknownAround = [&](size_t at, uint32_t first) {
    FillExactly(w, at, rng);
    w.insert(w.end(), {first, 0x12345678u, first + 1});
    trace.firstUnknownPerPass.push_back(first);
  };
  // Places a 10-word record, three header words and seven arguments, at exactly the given word.
  auto straddleAt = [&](size_t start, uint32_t header) {
    FillExactly(w, start, rng);
    AppendRecord(w, HTB_SF_MMU_PAGE_OP_TABLE, header, header,
                 Words(tableRecord, tableRecord + 7));
  };
  unknownAround(1000, 0x700aaaa1);
  // Occupies words 49148 to 49157: four before the first pass ends at 49152 and six after. Those
  // four stay in the ring, so the next pass has room for only 49148 new words.
  straddleAt(kRingWords - 4, 1);
  unknownAround(60000, 0x700bbbb1);
  // The second pass ends at 49152 + 49148 = 98300, two words into this record; the array itself
  // ends at 98304, four words later.
  straddleAt(2 * kRingWords - 6, 2);
  unknownAround(110000, 0x700cccc1);
  // Ends at word 122880, which makes the third pass a partial one.
  FillExactly(w, kRingWords * 5 / 2, rng);
  return trace;
}

std::vector<CliCase> Cases()
{
  std::vector<CliCase> cases;
  const std::string usingBin = kUsingBin;

  cases.push_back({"EveryFormat", {"-bin", "{FILE}"}, ToBytes(EveryFormat()),
                   usingBin + kEveryFormatText, "", 0});

  {
    Words w;
    AppendRecord(w, HTB_SF_CTRL_LOGMODE, 1, 2, {0xffffffffu});
    // The first header word has more digits than its five columns and must not be cut. The
    // arguments test signedness: the same 0xffffffff prints as 4294967295 in the first field and
    // as -1 in the last, and -5 becomes -05.
    AppendRecord(w, HTB_SF_BRG_BRIDGE_CALL_ERR, 123456, 0xffffffffu,
                 {0xffffffffu, static_cast<uint32_t>(-5), 0x80000000u, static_cast<uint32_t>(-1)});
    AppendRecord(w, HTB_SF_MAIN_KICK_TA, 0, 0, {0xffffffffu, 0x80000000u});
    // Two words print as one 16-digit hex value, high word first, so a zero low word must keep its
    // eight digits.
    AppendRecord(w, HTB_SF_MMU_PAGE_OP_TABLE, 7, 8, {0xfedcba98u, 0, static_cast<uint32_t>(-7), 2147483647u, 1, 2, static_cast<uint32_t>(-100)});
    cases.push_back({"NegativeAndExtremeValues", {"-bin", "{FILE}"}, ToBytes(w),
                     usingBin +
                         "0000000002:    1-CTRL> HTB log mode set to -1 (1- all PID, 2 - restricted PID)\n"
                         "4294967295:123456-BRG> Bridge call: start: 4294967295: bid -05 fid -2147483648 error -1\n"
                         "0000000000:    0-MAIN> Kick TA: FWCtx FFFFFFFF @ -2147483648\n"
                         "0000000008:    7-MMU> MMU page op table entry page_id=fedcba9800000000 index=-7 level=2147483647 val=0000000100000002 map=-100\n",
                     "", 0});
  }

  {
    // The first record has no line end: the next header follows on its line.
    Words w;
    AppendRecord(w, HTB_SF_FIRST, 3, 4);
    AppendRecord(w, HTB_SF_FIRST, 5, 6);
    AppendRecord(w, HTB_SF_MAIN_KICK_UNCOUNTED, 7, 8);
    cases.push_back({"FirstRecordHasNoLineEnd", {"-bin", "{FILE}"}, ToBytes(w),
                     usingBin +
                         "0000000004:    3-NONE> You should not use this string"
                         "0000000006:    5-NONE> You should not use this string"
                         "0000000008:    7-MAIN> Kick (uncounted) for all DMs\n",
                     "", 0});
  }

  {
    // Only the first id-like unknown word of a pass is reported; the
    // sentinel's id is no record, and other garbage goes silently.
    Words w = {0x12345678u, 0u, HTB_SF_LAST, 0x70012345u, 0xffffffffu, 0x70011000u};
    AppendRecord(w, HTB_SF_DBG_INTPAIR, 1, 2, {3, 4});
    // A decoded record in between does not bring the warning back: this word is in the same pass,
    // so it goes unreported.
    w.push_back(0x700abcdeu);
    AppendRecord(w, HTB_SF_SYNC_SERVER_ALLOC, 5, 6, {0xabcdef01u});
    cases.push_back({"UnknownWordsAreSkipped", {"-bin", "{FILE}"}, ToBytes(w),
                     usingBin + "0000000002:    1-DBG> 0x00000003 0x00000004\n"
                                "0000000006:    5-SYNC> Server sync allocation [ABCDEF01]\n",
                     Warning(HTB_SF_LAST), 0});
  }

  {
    Words w;
    AppendRecord(w, HTB_SF_MAIN_FWCCB_CMD, 1, 2, {3});
    Words truncated = w;
    // This id calls for seven arguments but only five follow. The record vanishes without text or
    // warning, and the exit status remains 0.
    AppendRecord(truncated, HTB_SF_MMU_PAGE_OP_TABLE, 4, 5, {1, 2, 3, 4, 5});
    const std::string line = "0000000002:    1-MAIN> FW CCB Cmd: 3\n";
    cases.push_back({"TruncatedLastRecordIsDropped", {"-bin", "{FILE}"}, ToBytes(truncated),
                     usingBin + line, "", 0});
    Words headerOnly = w;
    // Only the id and one of the two header words that should follow it are present.
    headerOnly.push_back(HTB_SF_MAIN_KICK_UNCOUNTED);
    headerOnly.push_back(9);
    cases.push_back({"RecordCutInItsHeaderIsDropped", {"-bin", "{FILE}"}, ToBytes(headerOnly),
                     usingBin + line, "", 0});
    // The string takes just the first one to three bytes, always less than a word.
    for (int extra = 1; extra <= 3; ++extra) {
      // The stray bytes would start a record if they were taken for a word.
      const std::string bytes = std::string("\x01\x10\x01\x70", extra);
      cases.push_back({"TrailingBytesAreIgnored" + std::to_string(extra), {"-bin", "{FILE}"},
                       ToBytes(w, bytes), usingBin + line, "", 0});
    }
  }

  {
    // An empty pass must end at once instead of walking the stale ring.
    CliCase empty{"EmptyFileDecodesNothing", {"-bin", "{FILE}"}, "", usingBin, "", 0};
    // A hang is reported after 5 seconds rather than the default 20.
    empty.timeoutSeconds = 5;
    cases.push_back(empty);
  }

  {
    std::mt19937 rng(49152);
    Words w;
    // A full ring brings the write index back to the read index, just as an empty one does, so
    // this length catches a decoder that tells them apart by the indexes alone.
    FillExactly(w, kRingWords, rng);
    cases.push_back({"ExactlyOneRing", {"-bin", "{FILE}"}, ToBytes(w),
                     usingBin + ReferenceDecode(w), "", 0});
    Words two;
    // The generator carries on from the first trace, so the records differ from it.
    FillExactly(two, 2 * kRingWords, rng);
    cases.push_back({"ExactlyTwoRings", {"-bin", "{FILE}"}, ToBytes(two),
                     usingBin + ReferenceDecode(two), "", 0});
  }

  {
    const LongTrace trace = TwoAndAHalfRings();
    std::string warnings;
    // One warning per pass, in file order.
    for (uint32_t id : trace.firstUnknownPerPass)
      warnings += Warning(id);
    cases.push_back({"TwoAndAHalfRings", {"-bin", "{FILE}"}, ToBytes(trace.words),
                     usingBin + ReferenceDecode(trace.words), warnings, 0});
    // Output fails during the second pass (the first fills less than the
    // output buffer): the run stops there and fails.
    CliCase full{"LongOutputToDevFull", {"-bin", "{FILE}"}, ToBytes(trace.words), "",
                 Warning(trace.firstUnknownPerPass[0]) + Warning(trace.firstUnknownPerPass[1]) +
                     "Couldn't write the decoded trace (No space left on device)\n",
                 1};
    // Only two warnings are expected, since the third pass is never reached.
    full.stdoutDevFull = true;
    cases.push_back(full);
  }

  {
    Words w;
    AppendRecord(w, HTB_SF_MAIN_KICK_UNCOUNTED, 1, 2);
    const std::string file = ToBytes(w);
    const std::string line = "0000000002:    1-MAIN> Kick (uncounted) for all DMs\n";
    // One line fits in the output buffer, so the write error can surface only when the buffer is
    // flushed, and it must still set the exit status.
    CliCase full{"ShortOutputToDevFull", {"-bin", "{FILE}"}, file, "",
                 "Couldn't write the decoded trace (No space left on device)\n", 1};
    full.stdoutDevFull = true;
    cases.push_back(full);

    cases.push_back({"NoArguments", {}, file, "",
                     std::string("At least one of the Bin or Text input files should be provided\n") +
                         kUsage,
                     1});
    cases.push_back({"UnknownOption", {"-x", "{FILE}"}, file, "",
                     std::string("Unknown command line option <-x>\n") + kUsage, 1});
    // Together with LongerSpellingIsBin this fixes the rule: -bin and longer spellings such as
    // -binary are accepted, shorter ones are not.
    cases.push_back({"OptionPrefixTooShort", {"-bi", "{FILE}"}, file, "",
                     std::string("Unknown command line option <-bi>\n") + kUsage, 1});
    cases.push_back({"BinWithoutValue", {"-bin"}, file, "",
                     std::string("Need to provide a trace buffer binary file\n") + kUsage, 1});
    cases.push_back({"BinTwice", {"-bin", "{FILE}", "-bin", "{FILE}"}, file, usingBin,
                     "Provide either text or binary file as input\n", 1});
    // Gives the same message as BinTwice, so the repeated option is refused before its missing
    // value is noticed. Standard output already names the file from the first pair.
    cases.push_back({"BinTwiceSecondWithoutValue", {"-bin", "{FILE}", "-bin"}, file, usingBin,
                     "Provide either text or binary file as input\n", 1});
    cases.push_back({"ExtraArgumentAfterPair", {"-bin", "{FILE}", "extra"}, file, usingBin,
                     std::string("Unknown command line option <extra>\n") + kUsage, 1});
    cases.push_back({"LongerSpellingIsBin", {"-binary", "{FILE}"}, file, usingBin + line, "", 0});

    CliCase missing{"MissingFile", {"-bin", "{FILE}"}, "", usingBin,
                    std::string("Couldn't open trace file {FILE} (No such file or directory)\n") +
                        kProblem,
                    1};
    missing.noFile = true;
    cases.push_back(missing);

    // A directory can be opened for reading, so the failure comes from the read and has its own
    // message.
    CliCase directory{"DirectoryIsAReadError", {"-bin", "{DIR}"}, "", "Using Bin: {DIR}\n",
                      std::string("Couldn't read trace file {DIR} (Is a directory)\n") + kProblem,
                      1};
    directory.noFile = true;
    cases.push_back(directory);

    // The pipe does hold a valid trace, but the program seeks even to offset 0, and a pipe cannot
    // seek.
    CliCase piped{"PipeCannotBePositioned", {"-bin", "/dev/stdin"}, file,
                  "Using Bin: /dev/stdin\n",
                  std::string("Couldn't seek trace file /dev/stdin to offset 0 (Illegal seek)\n") +
                      kProblem,
                  1};
    piped.noFile = true;
    piped.stdinPipe = true;
    cases.push_back(piped);
  }
  return cases;
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to)
{
  // Continues after the inserted text, so a replacement that contains the pattern is not expanded
  // again. The pattern must not be empty.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

class CliTable : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTable, OutputErrorsAndStatusAreExact)
{
  const CliCase &c = GetParam();
  TempDir dir;
  const std::string file = dir.File("trace.bin");
  // Takes its text by value, because the case is const and shared.
  auto expand = [&](std::string text) {
    ReplaceAll(text, "{FILE}", file);
    ReplaceAll(text, "{DIR}", dir.path());
    return text;
  };
  if (!c.noFile)
    WriteFile(file, c.file);

  std::vector<std::string> args;
  for (const std::string &a : c.args)
    args.push_back(expand(a));
  RunOptions options;
  options.stdinPipe = c.stdinPipe;
  options.stdinData = c.file;
  options.timeoutSeconds = c.timeoutSeconds;
  if (c.stdoutDevFull)
    options.stdoutPath = "/dev/full";

  const RunResult result = RunProgram(KSXHTB2TXT_PATH, args, options);
  // Stops here on a timeout, as the output of a killed program would only add misleading
  // differences.
  ASSERT_FALSE(result.timedOut) << "the program did not stop";
  EXPECT_EQ(result.out, expand(c.out));
  EXPECT_EQ(result.err, expand(c.err));
  EXPECT_EQ(result.status, c.status);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores; hence the number added to the trailing-bytes cases.
INSTANTIATE_TEST_SUITE_P(Ksxhtb2txt, CliTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CliCase> &info) { return info.param.name; });

}  // namespace
