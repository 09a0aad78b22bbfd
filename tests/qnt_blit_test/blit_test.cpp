// qnt_blit_test_offscreen end to end: every blit type into each display format, checked
// byte by byte through the display's dump against a reference computed here; and every
// option message with its exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devsvc.h"
#include "pixel_reference.h"
#include "run_program.h"

using ksxtest::RunOptions;
using ksxtest::RunProgram;
using ksxtest::RunResult;

namespace {

// ADefaultRunPrintsEveryStep compares this text with the whole standard output, so a changed word
// or order in the program's messages must be repeated here. The option tests take the part before
// "Call KSXSRVConnect" as the three start lines.
const std::string kDefaultRun =
    "------------------- qnt blit test -------------------\n"
    "---------------------- Start ------------------------\n"
    "Using display type: offscreen\n"
    "Call KSXSRVConnect with a valid argument:\n OK\n"
    "Attempt to create device memory context:\n OK\n"
    "Creating synchronization context:\n OK\n"
    "Looking up General heap handle\n OK\n"
    "Attempt to create transfer context for QNT:\n OK\n"
    " OK\n OK\n OK\n"                     // the source: allocate, map, unmap
    " OK\n OK\n"                          // helper, queue
    " OK\n OK\n OK\n OK\n"                // present, wait, destroy both fences
    " OK\n OK\n"                          // free the source, release the buffer
    "Destroy the transfer context:\n OK\n"
    "Destroy synchronization context:\nDestroy Device Memory Context\nDisconnect from services:\n OK\n"
    "-------------------- QNT Blit test ------------------\n"
    "------------------------ End ------------------------\n";

// Binary mode keeps pixel bytes unchanged. A file that can't be opened gives an empty string,
// which ParseDump then rejects.
std::string ReadFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Dump {
  uint32_t width = 0, height = 0, format = 0, stride = 0;
  std::string rows;
};

// Splits a dump into its text header, "RAMK" with four decimal numbers, and the raw rows after it.
// Returns false unless all four numbers are read and the rows have exactly the announced size.
bool ParseDump(const std::string &bytes, Dump &dump)
{
  // %n stores how many characters the header took and isn't counted in sscanf's result, so four
  // matches still mean the four numbers. The count is where the rows begin.
  int used = 0;
  if (std::sscanf(bytes.c_str(), "RAMK %u %u %u %u\n%n", &dump.width, &dump.height, &dump.format, &dump.stride,
                  &used) != 4 ||
      used == 0)
    return false;
  dump.rows = bytes.substr(used);
  // The stride is in bytes and includes padding, so a stride of 3200 and 600 rows need 1920000
  // bytes. A dump cut short fails here rather than in the pixel comparison.
  return dump.rows.size() == size_t(dump.stride) * dump.height;
}

// The values expected when a run passes no colour options, written as ABGR8888: fg1 is opaque red
// and fg2 opaque green. A run that sets its own colours must repeat them in its RunCase.
struct Colours {
  uint32_t bg1 = 0, bg2 = 0xFFFFFFFF, fg1 = 0xFF0000FF, fg2 = 0xFF00FF00;
};

// The source picture's colour at one pixel, in ABGR8888. The tests run in order, so the first
// diagonal covers the second and both cover the background.
uint32_t Pattern(const Colours &c, uint32_t width, uint32_t x, uint32_t y)
{
  // At most 3 means x and y differ only in their two lowest bits, which makes a diagonal of 4 by 4
  // blocks from the top left corner.
  if ((x ^ y) <= 3)
    return c.fg1;
  // The mirrored diagonal. With a width of 800, row 1 gives 799, which matches x from 796 to 799.
  if (((width - y) ^ x) <= 3)
    return c.fg2;
  // Bit 4 flips every 16 pixels in either direction, giving a board of 16 by 16 squares: (16, 0)
  // has it set and takes bg2, while (40, 8) gives 32 and takes bg1.
  return ((x ^ y) & 0x10) ? c.bg2 : c.bg1;
}

enum class Kind { Blit, Clip3, Fill, Rop, NoSources };

// What the drawable must hold after the run: 0xF0 everywhere first, then the operation.
std::string Reference(Kind kind, const Dump &d, const Colours &colours)
{
  // The fill covers the stride padding too, and no case below writes there, so a blit that strays
  // past the end of a row shows up as a difference.
  std::string rows(size_t(d.stride) * d.height, '\xF0');
  const uint32_t bytes = pixref::LayoutOf(d.format).bytes;
  // Rows are a stride apart but pixels only their own size, so x must stay below the width to keep
  // out of the padding.
  auto at = [&](uint32_t x, uint32_t y) { return reinterpret_cast<uint8_t *>(&rows[size_t(y) * d.stride + x * bytes]); };
  switch (kind) {
  case Kind::Blit:
  case Kind::Rop:
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x) {
        // The source pattern is in format 32, so each pixel is converted to the display's format
        // before it is combined or stored.
        uint32_t v = pixref::Convert(32, d.format, Pattern(colours, d.width, x, y));
        // The OR works on the converted value, in the display's own bit layout, and has to read
        // the pixel before Store replaces it. A converted value of 0 leaves the 0xF0 bytes as they
        // were.
        if (kind == Kind::Rop)
          v |= pixref::Load(at(x, y), d.format);  // raster code 0xEE: source OR destination
        pixref::Store(at(x, y), d.format, v);
      }
    break;
  // Three squares of 200 by 200 step down the diagonal, starting at (0, 0), (200, 200) and (400,
  // 400), and the rest keeps 0xF0. Source x equals the drawable's x but source y restarts at 0 in
  // each square, so drawable pixel (205, 207) shows source pixel (205, 7).
  case Kind::Clip3:
    for (uint32_t j = 0; j < 3; ++j)
      for (uint32_t dy = 0; dy < 200; ++dy)
        for (uint32_t dx = 0; dx < 200; ++dx)
          pixref::Store(at(200 * j + dx, 200 * j + dy), d.format,
                        pixref::Convert(32, d.format, Pattern(colours, d.width, 200 * j + dx, dy)));
    break;
  // One fixed colour for every pixel; the case's own colours play no part.
  case Kind::Fill:
    for (uint32_t y = 0; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x)
        pixref::Store(at(x, y), d.format, pixref::Convert(32, d.format, 0xFF996633));
    break;
  // With no source nothing is drawn, so the first fill is the whole expected result.
  case Kind::NoSources:
    break;
  }
  return rows;
}

// One run and its expected picture. The kind and colours restate by hand what args asks for, while
// format and padBytes reach the program through its environment.
struct RunCase {
  const char *name;
  // Passed to the program as they stand.
  std::vector<std::string> args;
  Kind kind;
  uint32_t format;
  uint32_t padBytes;
  Colours colours;
};

// The names become part of test names and dump paths, so they must be unique and hold only
// letters, digits and underscores. FillKeptAfterBlit90 expects that a later BLIT doesn't undo
// FILL, and Rop90Padded that -sii and -bcp leave the picture alone.
const RunCase kRuns[] = {
  {"Blit89", {}, Kind::Blit, 89, 0, {}},
  {"Blit85Padded", {"-btype", "BLIT"}, Kind::Blit, 85, 6, {}},
  {"Blit90OwnColours", {"-bg1", "12345678", "-bg2", "0x00ABCDEF", "-fg1", "FF8040C0", "-fg2", "1"},
   Kind::Blit, 90, 0, {0x12345678, 0x00ABCDEF, 0xFF8040C0, 1}},
  {"Clip3Sources89", {"-btype", "CLIP", "-numsrcs", "3"}, Kind::Clip3, 89, 0, {}},
  {"Clip3Sources85", {"-btype", "CLIP", "-numsrcs", "3"}, Kind::Clip3, 85, 0, {}},
  {"Clip3Sources90Padded", {"-numsrcs", "3", "-btype", "CLIP"}, Kind::Clip3, 90, 8, {}},
  {"Fill89", {"-btype", "FILL"}, Kind::Fill, 89, 0, {}},
  {"Fill85", {"-btype", "FILL"}, Kind::Fill, 85, 0, {}},
  {"FillKeptAfterBlit90", {"-btype", "FILL", "-btype", "BLIT"}, Kind::Fill, 90, 0, {}},
  {"Rop89", {"-btype", "ROP"}, Kind::Rop, 89, 0, {}},
  {"Rop85", {"-btype", "ROP"}, Kind::Rop, 85, 0, {}},
  {"Rop90Padded", {"-btype", "ROP", "-sii", "unused.sii", "-bcp", "3"}, Kind::Rop, 90, 4, {}},
  {"NoSources89", {"-numsrcs", "0"}, Kind::NoSources, 89, 0, {}},
};

// Each case runs with and without a delay on device jobs, so that a program that doesn't wait for
// its work can be noticed.
struct RunParam {
  RunCase run;
  bool delayed;
};

class BlitRuns : public testing::TestWithParam<RunParam> {};

TEST_P(BlitRuns, TheDrawableHoldsTheReference)
{
  const RunCase &c = GetParam().run;
  // The path differs for each case and delay, so tests running side by side don't overwrite each
  // other's dumps.
  const std::string dumpPath = testing::TempDir() + "qnt_blit_" + c.name + (GetParam().delayed ? "_delayed" : "");
  RunOptions options;
  options.env = {"KSX_RAMK_DUMP=" + dumpPath, "KSX_RAMK_FORMAT=" + std::to_string(c.format),
                 "KSX_RAMK_STRIDE_PAD=" + std::to_string(c.padBytes), "KSX_DEVSVC_STRICT_DISCONNECT=1",
                 std::string("KSX_DEVSVC_JOB_DELAY_MS=") + (GetParam().delayed ? "150" : "0")};
  // Removed before the run, so a dump left by an earlier run can't be taken for this one's.
  std::remove(dumpPath.c_str());
  const RunResult r = RunProgram(QNT_BLIT_TEST_PATH, c.args, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "") << "live objects or refused work";
  EXPECT_NE(r.out.find("------------------------ End ------------------------\n"), std::string::npos);

  Dump dump;
  ASSERT_TRUE(ParseDump(ReadFile(dumpPath), dump));
  std::remove(dumpPath.c_str());
  EXPECT_EQ(dump.width, 800u);
  EXPECT_EQ(dump.height, 600u);
  EXPECT_EQ(dump.format, c.format);
  EXPECT_EQ(dump.stride, 800u * pixref::LayoutOf(c.format).bytes + c.padBytes);
  // The reference is built from the dump's own size, format and stride, which is why those are
  // checked separately above.
  const std::string expected = Reference(c.kind, dump, c.colours);
  // The loop below checks its index against the expected size only, so the sizes must be equal
  // before it starts.
  ASSERT_EQ(dump.rows.size(), expected.size());
  // Finding the first difference by hand gives a short message instead of two printed pictures.
  // With a stride of 3200, byte 6405 is reported as row 2, byte 5.
  size_t firstDifference = 0;
  while (firstDifference < expected.size() && dump.rows[firstDifference] == expected[firstDifference])
    ++firstDifference;
  EXPECT_EQ(firstDifference, expected.size()) << "first differing byte: row " << firstDifference / dump.stride
                                              << ", byte " << firstDifference % dump.stride;
}

// The 13 cases, first without and then with the delay, make 26 tests.
std::vector<RunParam> AllRuns()
{
  std::vector<RunParam> params;
  for (bool delayed : {false, true})
    for (const RunCase &c : kRuns)
      params.push_back({c, delayed});
  return params;
}

INSTANTIATE_TEST_SUITE_P(QntBlit, BlitRuns, testing::ValuesIn(AllRuns()),
                         [](const testing::TestParamInfo<RunParam> &info) {
                           // Each case appears twice, so the suffix is needed to keep test names
                           // unique.
                           return std::string(info.param.run.name) + (info.param.delayed ? "_Delayed" : "");
                         });

TEST(QntBlit, ADefaultRunPrintsEveryStep)
{
  RunOptions options;
  options.env = {"KSX_DEVSVC_STRICT_DISCONNECT=1"};
  const RunResult r = RunProgram(QNT_BLIT_TEST_PATH, {}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDefaultRun);
  EXPECT_EQ(r.err, "");
}

// One command line with the message, exit status and progress it must lead to.
struct OptionCase {
  const char *name;
  std::vector<std::string> args;
  std::string message;  // printed after the three start lines
  int status;
  // Kept apart from status because help and an unknown option end with status 0 without a blit.
  bool runs;            // the blit runs to the end
};

// The number rows sit on both sides of the 32-bit limit: 4294967295 still parses and is refused by
// the limit of 3 sources, while 4294967296 fails to parse, as does hex 100000000.
// SourcesNotANumber and SourcesSigned have no newline at the end of their message, and the check
// on the last output relies on that.
const OptionCase kOptions[] = {
  {"MsaaResolveIsUnknown", {"-btype", "MSAARESOLVE"}, "Unknown blit type MSAARESOLVE\n", 255, false},
  {"LowerCaseTypeIsUnknown", {"-btype", "blit"}, "Unknown blit type blit\n", 255, false},
  {"RouteNotHex", {"-route", "0x12g"}, "cannot parse routing ( not a valid hex value ) : 0x12g\n", 255, false},
  {"RouteSigned", {"-route", "-2"}, "cannot parse routing ( not a valid hex value ) : -2\n", 255, false},
  {"RoutePast32Bits", {"-route", "100000000"}, "cannot parse routing ( not a valid hex value ) : 100000000\n", 255,
   false},
  {"RouteTlaOnly", {"-route", "01010101"}, "requested TLA route only - defaulting back to auto\n", 0, true},
  {"RouteTlaZero", {"-route", "0"}, "requested TLA route only - defaulting back to auto\n", 0, true},
  {"RouteTwoAsGiven", {"-route", "2"}, "", 0, true},
  {"SourcesNotANumber", {"-numsrcs", "two"}, "cannot parse number of sources ( not a valid number) : two", 255,
   false},
  {"SourcesSigned", {"-numsrcs", "+1"}, "cannot parse number of sources ( not a valid number) : +1", 255, false},
  {"ThreeSourcesWithoutClip", {"-numsrcs", "3"}, "test doesn't support more than one source for blit operation\n",
   255, false},
  {"FourSourcesWithClip", {"-btype", "CLIP", "-numsrcs", "4"}, "too many source surfaces ( at most 3 ) : 4\n", 255,
   false},
  {"HugeSourceCount", {"-numsrcs", "4294967295"}, "too many source surfaces ( at most 3 ) : 4294967295\n", 255,
   false},
  {"PriorityTrailing", {"-bcp", "1x"}, "cannot parse priority ( not a valid number ) : 1x\n", 255, false},
  {"WaitPast32Bits", {"-wus", "4294967296"}, "cannot parse wait time ( not a valid number ) : 4294967296\n", 255,
   false},
  {"Background1Blank", {"-bg1", " 5"}, "cannot parse background colour 1 ( not a valid number ) :  5\n", 255, false},
  {"Background2Empty", {"-bg2", ""}, "cannot parse background colour 2 ( not a valid number ) : \n", 255, false},
  {"Foreground1Signed", {"-fg1", "-1"}, "cannot parse foreground colour 1 ( not a valid number ) : -1\n", 255, false},
  {"Foreground2Trailing", {"-fg2", "ffz"}, "cannot parse foreground colour 2 ( not a valid number ) : ffz\n", 255,
   false},
  {"WaitAfterTheBlit", {"-wus", "10"}, "", 0, true},
  {"MissingLastValue", {"-bcp", "1", "-numsrcs"},
   "Sub option is missing on cmd line - ignoring option -numsrcs\n", 0, true},
  {"UnknownOption", {"-x"}, "Unknown option -x\nUse -h for help\n", 0, false},
  {"Help", {"-route", "2", "-h"},
   "./qnt_blit_test_offscreen options:\n"
   "-route \tBlitting fallback list as a 32 bit hex value ( see API )\n"
   "-btype \tBlit type to test [BLIT(default)|MSAARESOLVE|CLIP|FILL|ROP]\n"
   "-numsrcs \tNumber of source surfaces (default : 1)\n"
   "-sii \tSII file name\n"
   "-bcp \tBlit context priority\n"
   "-wus \tNumber of useconds to wait after the blit before exiting\n"
   "-bg1 \tBackground colour 1 (hex ABGR8888)\n"
   "-bg2 \tBackground colour 2 (hex ABGR8888)\n"
   "-fg1 \tForeground colour 1 (hex ABGR8888)\n"
   "-fg2 \tForeground colour 2 (hex ABGR8888)\n",
   0, false},
};

// GoogleTest finds PrintTo through the argument's namespace, so both overloads must stay beside
// their types; otherwise it would print raw bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const RunParam &p, std::ostream *os) { *os << p.run.name << (p.delayed ? " delayed" : ""); }

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, PrintTheirMessageAndEndWithTheirStatus)
{
  const OptionCase &c = GetParam();
  RunOptions options;
  options.env = {"KSX_DEVSVC_STRICT_DISCONNECT=1"};
  // Run from the program's folder, so "-h" names it as "./qnt_blit_test_offscreen".
  const std::string path = QNT_BLIT_TEST_PATH;
  // The path must contain a slash, or the whole of it would be taken as the folder.
  options.workingDirectory = path.substr(0, path.rfind('/'));
  std::vector<std::string> args = c.args;
  const RunResult r = RunProgram("./qnt_blit_test_offscreen", args, options);
  const std::string start = kDefaultRun.substr(0, kDefaultRun.find("Call KSXSRVConnect"));
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out.compare(0, start.size(), start), 0) << r.out;
  // An empty message is found in any output, so rows without one get their own check further down.
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  const bool ran = r.out.find("------------------------ End ------------------------\n") != std::string::npos;
  EXPECT_EQ(ran, c.runs) << r.out;
  // Runs that go on to blit print more after the message, so its position is checked only for
  // those that stop.
  if (!c.runs) {
    // The message is the last thing printed.
    EXPECT_EQ(r.out.compare(r.out.size() - c.message.size(), c.message.size(), c.message), 0) << r.out;
  }
  // A route of 2 must be taken as given, without the notice about falling back to auto.
  if (c.message.empty()) {
    EXPECT_EQ(r.out.find("requested TLA route only"), std::string::npos) << r.out;
  }
  // Tied to the row by its name: if the row in kOptions is renamed, this check no longer runs.
  if (std::string(c.name) == "WaitAfterTheBlit") {
    EXPECT_NE(r.out.find("Waiting 10 us...\n"), std::string::npos);
  }
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(QntBlit, Options, testing::ValuesIn(kOptions),
                         [](const testing::TestParamInfo<OptionCase> &info) { return info.param.name; });

// A failed services call ends the run through the verbose checker's error exit, and the
// cause reaches a file on standard output.
TEST(QntBlit, AFailedServicesCallTakesTheErrorExit)
{
  RunOptions options;
  // The last number is the error code to return, and the output must show it as text and as "(9)".
  options.env = {"KSX_DEVSVC_FAIL=QNTQueueTransfer:1:9"};
  const RunResult r = RunProgram(QNT_BLIT_TEST_PATH, {}, options);
  EXPECT_EQ(r.signal, SIGABRT);
  // The error text comes from the library itself, and the match stops before the source line
  // number, so edits to either don't break the test.
  EXPECT_NE(r.out.find(std::string(" FAIL - ") + KSXSRVGetErrorString(9) + "(9)\nramk_fail_if_errorI: "
                       "unittests/services/common/srv_unittest_utils.c:"),
            std::string::npos)
      << r.out;
}

TEST(QntBlit, AMissingDrawableIsReportedAsAnAllocationFailure)
{
  RunOptions options;
  // A display in this format leaves the program without a drawable, so its own allocation check
  // must end the run.
  options.env = {"KSX_RAMK_FORMAT=32"};
  const RunResult r = RunProgram(QNT_BLIT_TEST_PATH, {}, options);
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.out.find("(unittests/services/external/qnt_blit_test/qnt_blit_test.c:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Test Memory Allocation FAILED (hWindowDrawable == "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("main: unittests/services/external/qnt_blit_test/qnt_blit_test.c:"), std::string::npos);
}

}  // namespace
