// qnt_triangle_test_offscreen end to end through the services stand-in's render path: the
// "-dmp" file and the display's dump against the host reference of the frame, every present
// mode torn down without a live object, resets reported in the exit status, and the kicks
// each option makes, counted from the render path's trace.
#include <cstring>

#include "triangle_program.h"

namespace {

using qtt::Frame;
using qtt::Image;

// One run of the program and the frame its dumped surface must hold. Nothing derives `frame` from
// `args`, so a change to an option in the table needs the matching change in the expected frame,
// or the comparison fails.
struct DumpCase {
  // The name serves as the test's suffix and as the name of the scratch directory. It must be
  // unique within the table and made of letters, digits or underscores, as googletest requires of
  // parameter names.
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  Frame frame;
  // Multiplied by the frame's width and height to get the pixel origin: cell (1, 0) of a 384x300
  // frame starts at pixel (384, 0).
  uint32_t cellX, cellY;      // where the cell lies, in cells
  // The allowance passed to the comparison. Only the Gouraud case, whose colours are interpolated,
  // needs 1; the others must match exactly.
  int tolerance;
};

// The expected frame of one grid cell, everything but its size left at the defaults. On the
// 800x600 surface a 2x2 grid gives cells of 384x300, not 400x300, because the width is cut to a
// multiple of 32.
Frame Cell(uint32_t width, uint32_t height)
{
  Frame f;
  f.width = width;
  f.height = height;
  return f;
}

Frame WithStyle(uint32_t style)
{
  Frame f;
  f.style = style;
  return f;
}

Frame Gouraud()
{
  Frame f;
  f.gouraud = true;
  return f;
}

// Three frames of a short rotation with a colour that changes in time: the dump holds the
// last one, the third frame of its rotation.
Frame Rotating()
{
  // These values mirror the options of the "ThreeFramesOfARotation" case. The counter starts at 0,
  // so "-f 3" ends on counter 2. The colour options carry four components and the frame keeps the
  // last three: "1/0/0/1" becomes {0, 0, 1}.
  Frame f;
  f.tpf = 3;
  f.tpf2 = 6;
  f.fpr = 8;
  f.counter = 2;
  f.vc2 = {0, 0, 1};
  f.vc3 = {0, 1, 0};
  return f;
}

// Both counts are set because the frame describes a rotation that runs from one count to the
// other; equal counts keep the number the same in every frame, which is what "-tpf" alone gives.
Frame ManyTriangles(uint32_t count)
{
  Frame f;
  f.tpf = f.tpf2 = count;
  return f;
}

// The expected counter is the number of frames less one, since the dump holds the last frame: 0
// for "-f 1", 1 for "-f 2". The environment entries vary the surface (format, stride) or delay the
// jobs, and must not change the picture, so those cases expect the same kind of frame as the plain
// ones.
const DumpCase kDumps[] = {
    {"Default", {"-f", "1", "-dmp"}, {}, Frame{}, 0, 0, 0},
    {"Format90", {"-f", "1", "-dmp"}, {"KSX_RAMK_FORMAT=90"}, Frame{}, 0, 0, 0},
    {"Gouraud", {"-f", "1", "-dmp", "-gouraud"}, {}, Gouraud(), 0, 0, 1},
    {"Style2", {"-f", "1", "-dmp", "-ts", "2"}, {}, WithStyle(2), 0, 0, 0},
    {"Style3", {"-f", "1", "-dmp", "-ts", "3"}, {}, WithStyle(3), 0, 0, 0},
    {"Style4", {"-f", "1", "-dmp", "-ts", "4"}, {}, WithStyle(4), 0, 0, 0},
    {"GridPosition", {"-f", "1", "-dmp", "-gs", "2", "2", "-gp", "1", "0"}, {}, Cell(384, 300), 1, 0, 0},
    {"RowsOneStrideApart", {"-f", "1", "-dmp", "-gs", "2", "2", "-gp", "0", "1"}, {"KSX_RAMK_STRIDE_PAD=64"},
     Cell(384, 300), 0, 1, 0},
    {"ThreeFramesOfARotation",
     {"-f", "3", "-dmp", "-fpr", "8", "-tpf", "3", "-tpf2", "6", "-vc2", "1/0/0/1", "-vc3", "1/0/1/0"}, {},
     Rotating(), 0, 0, 0},
    {"KickPerTriangle", {"-f", "1", "-dmp", "-mtk"}, {}, Frame{}, 0, 0, 0},
    {"KickPerTriangleBeyondTheDefaultBufferSizes", {"-f", "1", "-dmp", "-mtk", "-tpf", "19"}, {},
     ManyTriangles(19), 0, 0, 0},
    {"DrawCallsOfSeveralTriangles", {"-f", "1", "-dmp", "-tpf", "7", "-mdc", "3"}, {}, ManyTriangles(7), 0, 0, 0},
    {"MoreDrawCallsThanTriangles", {"-f", "1", "-dmp", "-tpf", "3", "-mdc", "9"}, {}, ManyTriangles(3), 0, 0, 0},
    {"DelayedJobs", {"-f", "2", "-dmp", "-fpr", "2", "-tpf2", "6"}, {"KSX_DEVSVC_JOB_DELAY_MS=60"},
     [] { Frame f; f.fpr = 2; f.tpf2 = 6; f.counter = 1; return f; }(), 0, 0, 0},
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const DumpCase &c, std::ostream *out) { *out << c.name; }

class Dumps : public testing::TestWithParam<DumpCase> {};

TEST_P(Dumps, TheSurfaceHoldsTheReferenceFrame)
{
  const DumpCase &c = GetParam();
  const qtt::ScratchDirectory scratch(qtt::ScratchPath(c.name));
  const std::string &dir = scratch.path;
  const ksxtest::RunResult r = qtt::Run(c.args, c.env, dir);
  // Asserted rather than expected: after a failed run there may be no file worth reading, and the
  // output printed here says more than the later mismatches would.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Dumping ppm...\n"), std::string::npos);
  Image image;
  ASSERT_TRUE(qtt::ReadPPM(dir + "/qnt_triangle_test.ppm", image));
  ASSERT_EQ(image.width, 800u);
  ASSERT_EQ(image.height, 600u);
  qtt::ExpectCell(image, c.cellX * c.frame.width, c.cellY * c.frame.height, c.frame, c.tolerance);
  // Outside the cell nothing was drawn.
  if (c.frame.width < image.width) {
    // Picks a pixel on the side of the surface away from the cell. Cell (1, 0) gives (0, 599) and
    // cell (0, 1) gives (799, 0). Column 799 belongs to no cell at all, as two columns of 384 end
    // at 768.
    const uint32_t x = c.cellX == 0 ? image.width - 1 : 0, y = c.cellY == 0 ? image.height - 1 : 0;
    // The OR of the three components is zero only when each of them is zero, so one check covers
    // the whole pixel.
    EXPECT_EQ(image.At(x, y)[0] | image.At(x, y)[1] | image.At(x, y)[2], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(QttProgram, Dumps, testing::ValuesIn(kDumps),
                         [](const testing::TestParamInfo<DumpCase> &info) { return std::string(info.param.name); });

TEST(QttProgram, TheDefaultBackgroundIs97_65_33)
{
  const qtt::ScratchDirectory scratch(qtt::ScratchPath("background"));
  const std::string &dir = scratch.path;
  // With no triangles in the frame even the centre of the surface shows the background. The
  // background is still drawn here, unlike with "-ntri", which makes no kick at all.
  const ksxtest::RunResult r = qtt::Run({"-f", "1", "-dmp", "-tpf", "0"}, {}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Image image;
  ASSERT_TRUE(qtt::ReadPPM(dir + "/qnt_triangle_test.ppm", image));
  // The first element names its type because a list of bare braces gives the loop nothing to
  // deduce the pair from. The points lie near the corners and at the centre.
  for (auto [x, y] : {std::pair{0u, 0u}, {400u, 300u}, {798u, 1u}, {1u, 598u}})
    EXPECT_EQ((std::vector<int>{image.At(x, y)[0], image.At(x, y)[1], image.At(x, y)[2]}),
              (std::vector<int>{97, 65, 33}));
}

// Present modes, read through the display's dump of the last presented buffer.
struct PresentCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // The colour the program picks by itself for this present mode; no case passes a colour option.
  // As the modes differ in colour, a run that took the wrong path shows up as a mismatch.
  qtt::Colour background;
  // The position counts cells while the size counts pixels: {1, 1, 384, 300} starts at pixel (384,
  // 300).
  uint32_t cellX, cellY, cellWidth, cellHeight;
};

const PresentCase kPresents[] = {
    {"Blit", {"-b"}, {}, {0.875f, 1, 0}, 0, 0, 800, 600},
    {"Blit2D", {"-b2"}, {}, {0, 1, 0.875f}, 0, 0, 800, 600},
    {"SoftwareBlitAfterSoftwareOperation", {"-bs", "-swop"}, {}, {0.875f, 0, 0.875f}, 0, 0, 800, 600},
    {"SoftwareBlitWaitsForTheRender", {"-bs"}, {"KSX_DEVSVC_JOB_DELAY_MS=80"}, {0.875f, 0, 0.875f}, 0, 0, 800, 600},
    {"BlitPlacesTheCell", {"-b", "-gs", "2", "2", "-gp", "1", "1"}, {}, {0.875f, 1, 0}, 1, 1, 384, 300},
    {"SoftwareBlitPlacesTheCellOneStrideApart", {"-bs", "-gs", "2", "2", "-gp", "1", "0"},
     {"KSX_RAMK_STRIDE_PAD=64"}, {0.875f, 0, 0.875f}, 1, 0, 384, 300},
    {"NoBlitSwapInterval", {"-si", "1"}, {}, {0, 1, 0}, 0, 0, 800, 600},
};

void PrintTo(const PresentCase &c, std::ostream *out) { *out << c.name; }

class Presents : public testing::TestWithParam<PresentCase> {};

TEST_P(Presents, TheDisplayShowsTheReferenceFrame)
{
  const PresentCase &c = GetParam();
  const qtt::ScratchDirectory scratch(qtt::ScratchPath(c.name));
  const std::string &dir = scratch.path;
  std::vector<std::string> env = c.env;
  env.push_back("KSX_RAMK_DUMP=" + dir + "/display.dump");
  std::vector<std::string> args = c.args;
  // Appended to every case so that the expected frame can be set up in one place below: three
  // frames end on counter 2, and with four frames per rotation that is half-way round. Change
  // these together with `fpr` and `counter`.
  for (const char *a : {"-f", "3", "-fpr", "4"})
    args.push_back(a);
  const ksxtest::RunResult r = qtt::Run(args, env, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "") << "live objects or refused work";
  Image image;
  ASSERT_TRUE(qtt::ReadDisplayDump(dir + "/display.dump", image));
  Frame f = Cell(c.cellWidth, c.cellHeight);
  // The third vertex colour follows the background of the present mode, so both must be set; with
  // only `bg` changed the triangles of the reference would keep another colour.
  f.bg = f.vc3 = c.background;
  f.fpr = 4;
  f.counter = 2;
  qtt::ExpectCell(image, c.cellX * c.cellWidth, c.cellY * c.cellHeight, f);
}

INSTANTIATE_TEST_SUITE_P(QttProgram, Presents, testing::ValuesIn(kPresents),
                         [](const testing::TestParamInfo<PresentCase> &info) { return std::string(info.param.name); });

// Runs whose fences and objects must all be given back: the strict disconnect fails on any
// live object and a second destroy of a fence is an error of its own.
const std::vector<std::vector<std::string>> kCleanRuns = {
    {"-f", "4"},
    {"-f", "4", "-b"},
    {"-f", "4", "-b2", "-ser", "2"},
    {"-f", "4", "-bs"},
    {"-f", "5", "-bs", "-nr"},
    {"-f", "5", "-b", "-nr", "-ser", "1"},
    {"-f", "3", "-mtk"},
    {"-f", "3", "-mtk", "-nw"},
    {"-f", "1"},
    {"-f", "1", "-nw"},
    {"-f", "0"},
    {"-f", "3", "-ntri", "-ser", "1"},
    {"-f", "4", "-nr", "-ser", "1"},
    {"-f", "4", "-bmp", "2", "-rmrt", "2"},
    {"-f", "3", "-ns"},
    {"-f", "3", "-pshr", "64", "-phr", "1", "-trvlb", "-mf", "up", "rw", "-mf", "uv", "r"},
    {"-f", "6", "-tpfr", "-tpf", "2", "-tpf2", "6", "-ks", "1", "-us", "100", "-s", "1", "-tf", "2"},
};

TEST(QttProgram, EveryRunGivesBackWhatItMade)
{
  for (const auto &args : kCleanRuns) {
    std::string joined;
    for (const std::string &a : args)
      joined += a + " ";
    // Names the options of the failing run, as all the runs share one test and the checks below
    // don't stop the loop.
    SCOPED_TRACE(joined);
    const ksxtest::RunResult r = qtt::Run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Total time: "), std::string::npos) << r.out;
  }
}

TEST(QttProgram, NoFramesPrintOnlyTheTotalTime)
{
  const ksxtest::RunResult r = qtt::Run({"-f", "0"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Frame number"), std::string::npos);
  // The leading newline ties the text to the start of a line, so a total printed behind a "(0, 0)
  // " preamble would not match.
  EXPECT_NE(r.out.find("\nTotal time: "), std::string::npos);
  EXPECT_EQ(r.out.find("Mean time per frame"), std::string::npos);
}

TEST(QttProgram, FrameLinesCountFromTheStartingFrame)
{
  // Ten frames from 1000 with a line for every third one give 1000, 1003, 1006 and 1009. The loop
  // names three of them and the count of 4 below rules out extra lines.
  const ksxtest::RunResult r = qtt::Run({"-fs", "1000", "-f", "10", "-sf", "3", "-opr"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *line : {"(0, 0) Frame number 1000\n", "(0, 0) Frame number 1003\n", "(0, 0) Frame number 1009\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  EXPECT_EQ(qtt::CountLines(r.out, "(0, 0) Frame number"), 4u);
  EXPECT_NE(r.out.find("(0, 0) Mean time per frame: "), std::string::npos);
}

TEST(QttProgram, EscapeOnStandardInputStopsBeforeTheFirstFrame)
{
  ksxtest::RunOptions options;
  options.stdinPipe = true;
  options.stdinData = "x";
  options.env = {"KSX_DEVSVC_STRICT_DISCONNECT=1"};
  // This goes straight to RunProgram because it needs data on standard input, so the strict
  // disconnect has to be set in the environment by hand. Without it a live object would not fail
  // the run.
  const ksxtest::RunResult r = ksxtest::RunProgram(QNT_TRIANGLE_TEST_PATH, {"-f", "5"}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Escape detected before frame number 0\n"), std::string::npos) << r.out;
  // The search respects case: the "frame number 0" in the escape message starts with a small
  // letter and does not match, only a real frame line would.
  EXPECT_EQ(r.out.find("Frame number 0"), std::string::npos);
  EXPECT_EQ(r.out.find("Mean time per frame"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(QttProgram, ThePixelFormatWithoutPackCodeEndsAtTheBackgroundShader)
{
  const ksxtest::RunResult r = qtt::Run({"-f", "1"}, {"KSX_RAMK_FORMAT=85"});
  EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
  EXPECT_NE(r.out.find("Failed to compile the background pixel shader (pixel format 85)\n"), std::string::npos)
      << r.out;
}

TEST(QttProgram, StyleZeroEndsOnTheFirstRenderedFrame)
{
  const ksxtest::RunResult r = qtt::Run({"-ts", "0", "-f", "2"});
  EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
  // The expected text spans two lines: the error must be followed at once by a line that begins
  // with the function's name. The style is thus accepted as an option and refused only when
  // vertices are written.
  EXPECT_NE(r.out.find("ERROR: Unknown triangle style 0\nqtt_WriteVerticesToVertexDataBuffer: "), std::string::npos)
      << r.out;
}

// 65,536 bytes shared by 6000 draws leave fewer than 11 bytes for each, so the stream has to be
// sized from the number of draws. The small surface keeps the pixel work low.
TEST(QttProgram, FramesOfManyDrawsFitTheirBuffers)
{
  // 6000 triangles in as many draws pass the 64 KiB of a default VDM stream.
  const ksxtest::RunResult r = qtt::Run({"-f", "1", "-tpf", "6000", "-mdc", "6000"},
                                        {"KSX_RAMK_WIDTH=64", "KSX_RAMK_HEIGHT=32"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The kicks the render path traced: "frame F flags X draws D triangles T", background included.
std::vector<std::string> KickTrace(const std::string &err)
{
  std::vector<std::string> kicks;
  std::istringstream in(err);
  // `rfind` with position 0 matches only at the start of the line. Other output on standard error
  // is skipped, the order of the kicks is kept, and only the "QNTKickTA: " prefix is cut off, so
  // the strings compare directly with the tables.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("QNTKickTA: frame ", 0) == 0)
      kicks.push_back(line.substr(std::strlen("QNTKickTA: ")));
  return kicks;
}

struct TraceCase {
  const char *name;
  std::vector<std::string> args;
  // The complete list in order, so a missing, extra or reordered kick fails the case. An empty
  // list demands that nothing was kicked.
  std::vector<std::string> kicks;
};

// The background adds one draw and one triangle to the first kick of a frame. With "-mtk" and 3
// triangles the kicks hold 2, 1 and 1 triangles, which makes 3 + 1. With "-nr" only as many frames
// are kicked as there are display buffers, two by default and one with "-nb 1".
const TraceCase kTraces[] = {
    // 4 triangles at the start of a rotation, 8 half-way.
    {"CountOverARotation", {"-f", "2", "-fpr", "2", "-tpf", "4", "-tpf2", "8"},
     {"frame 0 flags 35 draws 2 triangles 5", "frame 1 flags 35 draws 2 triangles 9"}},
    {"KickPerTriangle", {"-f", "2", "-mtk", "-tpf", "3", "-fs", "7"},
     {"frame 7 flags 3 draws 2 triangles 2", "frame 7 flags 2 draws 1 triangles 1",
      "frame 7 flags 48 draws 1 triangles 1", "frame 8 flags 3 draws 2 triangles 2",
      "frame 8 flags 2 draws 1 triangles 1", "frame 8 flags 48 draws 1 triangles 1"}},
    {"DrawCalls", {"-f", "1", "-tpf", "7", "-mdc", "3"}, {"frame 0 flags 35 draws 5 triangles 8"}},
    {"NoRenderAfterTheDisplayBuffers", {"-f", "5", "-nr"},
     {"frame 0 flags 35 draws 2 triangles 5", "frame 1 flags 35 draws 2 triangles 5"}},
    {"NoRenderWithOneBuffer", {"-f", "5", "-nr", "-nb", "1"}, {"frame 0 flags 35 draws 2 triangles 5"}},
    {"NoTriangles", {"-f", "3", "-ntri"}, {}},
    {"RemovingTheRenderTarget", {"-f", "3", "-rmrt", "1", "-tpf", "1"},
     {"frame 0 flags 35 draws 2 triangles 2", "frame 1 flags 35 draws 2 triangles 2",
      "frame 2 flags 35 draws 2 triangles 2"}},
};

void PrintTo(const TraceCase &c, std::ostream *out) { *out << c.name; }

class Traces : public testing::TestWithParam<TraceCase> {};

TEST_P(Traces, EveryKickOfTheRun)
{
  const TraceCase &c = GetParam();
  // The trace itself goes to standard error, so this test can't demand that it be empty as the
  // others do.
  const ksxtest::RunResult r = qtt::Run(c.args, {"KSX_DEVSVC_TRACE_KICKS=1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(KickTrace(r.err), c.kicks) << r.err;
}

INSTANTIATE_TEST_SUITE_P(QttProgram, Traces, testing::ValuesIn(kTraces),
                         [](const testing::TestParamInfo<TraceCase> &info) { return std::string(info.param.name); });

TEST(QttProgram, TheRenderTargetComesBackAfterEachRemoval)
{
  const ksxtest::RunResult r = qtt::Run({"-f", "4", "-rmrt", "2", "-v"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Four frames with "-rmrt 2" make two pairs of adding and removing. The one "already destroyed"
  // line shows that a further attempt to remove the target found it gone and did no harm.
  EXPECT_EQ(qtt::CountExact(r.out, "Adding render target, 800x600 pixels"), 2u);
  EXPECT_EQ(qtt::CountExact(r.out, "Removing render target"), 2u);
  EXPECT_EQ(qtt::CountExact(r.out, "Render target already destroyed"), 1u);
  EXPECT_EQ(r.err, "");
}

// A lockup of any unit on its due frame (frame counter mod n = n - 1) faults that kick:
// the reset is reported with the frame and the run ends with 1.
struct ResetCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // The text that follows "Render Context has been " in the program's message, up to the end of
  // the line.
  std::string report;
};

// The due frame is counted from the start of the run, the report uses the frame number: with "-fs
// 20" and n = 3 the counter reaches 2 on frame 22, although 20 mod 3 is 2 as well. An injected
// "reason:kick" counts kicks from 1: "-mtk" makes four kicks a frame by default, so kick 6 falls
// on frame 1.
const ResetCase kResets[] = {
    {"VdmLockup", {"-hwr", "vdm", "2"}, {}, "reset on frame 1 (Guilty of lockup)"},
    {"VertexShaderLockup", {"-hwr", "vs", "2"}, {}, "reset on frame 1 (Guilty of lockup)"},
    {"VertexFetchLockup", {"-hwr", "vspdsfetch", "2"}, {}, "reset on frame 1 (Guilty of lockup)"},
    {"PixelShaderLockup", {"-hwr", "ps", "2"}, {}, "reset on frame 1 (Guilty of lockup)"},
    {"PixelBackEndLockup", {"-hwr", "pbe", "3", "-fs", "20"}, {}, "reset on frame 22 (Guilty of lockup)"},
    {"InjectedInnocentLockup", {}, {"KSX_DEVSVC_RESET_REASON=2:1"}, "reset on frame 0 (Innocent reset during lockup)"},
    {"InjectedOverrun", {}, {"KSX_DEVSVC_RESET_REASON=3:2"}, "reset on frame 1 (Guilty of overrunning)"},
    {"InjectedInnocentOverrun", {"-mtk"}, {"KSX_DEVSVC_RESET_REASON=4:6"},
     "reset on frame 1 (Innocent reset while another DM overran)"},
};

void PrintTo(const ResetCase &c, std::ostream *out) { *out << c.name; }

class Resets : public testing::TestWithParam<ResetCase> {};

TEST_P(Resets, AreReportedOnceAndEndTheRunWithOne)
{
  const ResetCase &c = GetParam();
  std::vector<std::string> args = c.args;
  // Three frames are enough to reach each due frame and too few to reach it twice: n = 2 is due at
  // counter 1 and next at 3. The check for exactly one report depends on this.
  for (const char *a : {"-f", "3"})
    args.push_back(a);
  const ksxtest::RunResult r = qtt::Run(args, c.env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(qtt::CountLines(r.out, "qtt_DrawTriangles: Render Context has been reset on frame"), 1u) << r.out;
  EXPECT_NE(r.out.find("qtt_DrawTriangles: Render Context has been " + c.report + "\n"), std::string::npos) << r.out;
  // The run went on to its end and gave everything back (the strict disconnect).
  EXPECT_NE(r.out.find("Total time: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(QttProgram, Resets, testing::ValuesIn(kResets),
                         [](const testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(QttProgram, NoCleanupEndsAfterTheThreadsWithoutTheDump)
{
  const qtt::ScratchDirectory scratch(qtt::ScratchPath("nocleanup"));
  const std::string &dir = scratch.path;
  ksxtest::RunOptions options;
  options.workingDirectory = dir;
  // Started without the strict disconnect that the other runs rely on, since "-nc" leaves the
  // objects alive on purpose and the exit status must still be 0.
  const ksxtest::RunResult r = ksxtest::RunProgram(QNT_TRIANGLE_TEST_PATH, {"-f", "2", "-nc", "-dmp"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 35 is the length of the expected line with its newline, so the check also proves that nothing
  // is printed after it. Change the number along with the text.
  EXPECT_EQ(r.out.substr(r.out.size() - 35), "No cleanup was specified. Exiting.\n");
  EXPECT_EQ(qtt::ReadFile(dir + "/qnt_triangle_test.ppm"), "");
}

TEST(QttProgram, AGivenSwapIntervalIsNotRaisedToTheDisplayMinimum)
{
  const std::string line = "Adjusting swap interval to display supported minimum (2)";
  const ksxtest::RunResult adjusted = qtt::Run({"-f", "1", "-v"}, {"KSX_RAMK_MIN_SWAP_INTERVAL=2"});
  ASSERT_EQ(adjusted.status, 0) << adjusted.out << adjusted.err;
  EXPECT_EQ(qtt::CountExact(adjusted.out, line), 1u);
  // An explicit "-si 0" lies below the minimum of 2 and still stays as given; only the default
  // interval is adjusted.
  const ksxtest::RunResult given = qtt::Run({"-f", "1", "-v", "-si", "0"}, {"KSX_RAMK_MIN_SWAP_INTERVAL=2"});
  ASSERT_EQ(given.status, 0) << given.out << given.err;
  EXPECT_EQ(qtt::CountExact(given.out, line), 0u);
}

}  // namespace

namespace {

// Random counts lie between the two counts (above the smaller), or from 1 when they are equal.
TEST(QttProgram, RandomTriangleCountsStayInTheirRange)
{
  struct Range {
    std::vector<std::string> counts;
    // The bounds of the triangle count without the background, both included.
    uint32_t lo, hi;
  };
  // Counts 2 and 6 allow 3 to 6, as the smaller one is left out. "-tpf 4" alone makes both counts
  // equal, which allows 1 to 4.
  for (const Range &range : {Range{{"-tpf", "2", "-tpf2", "6"}, 3, 6}, Range{{"-tpf", "4"}, 1, 4}}) {
    std::vector<std::string> args = {"-f", "60", "-tpfr"};
    args.insert(args.end(), range.counts.begin(), range.counts.end());
    const ksxtest::RunResult r = qtt::Run(args, {"KSX_DEVSVC_TRACE_KICKS=1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> kicks = KickTrace(r.err);
    ASSERT_EQ(kicks.size(), 60u);
    std::vector<int> seen(range.hi + 1, 0);
    for (const std::string &kick : kicks) {
      unsigned frame, flags, draws, triangles;
      ASSERT_EQ(std::sscanf(kick.c_str(), "frame %u flags %u draws %u triangles %u", &frame, &flags, &draws, &triangles), 4);
      // These two must stay assertions: they end the test before an out-of-range count is used as
      // an index into `seen`. The values are unsigned, so a kick of 0 triangles wraps to a huge
      // number and fails the upper bound.
      ASSERT_GE(triangles - 1, range.lo) << kick;   // the background is one of them
      ASSERT_LE(triangles - 1, range.hi) << kick;
      seen[triangles - 1] = 1;
    }
    // Each range holds four values. If they are drawn evenly and independently, an end is missed
    // in all 60 frames with a chance of 0.75 to the power of 60, about 3 in 100 million.
    EXPECT_TRUE(seen[range.lo] && seen[range.hi]) << "both ends of the range occur in 60 frames";
  }
}

}  // namespace

// The largest triangle count the program accepts, on the default surface: every frame of
// 21,844 full-size triangles is drawn well within the program's fence wait and the
// display's present, and the last frame holds the reference (sampled: the reference walks
// the triangles from the top for each pixel).
TEST(QttProgram, TheLargestTriangleCountRunsToTheEnd)
{
  const qtt::ScratchDirectory scratch(qtt::ScratchPath("most_triangles"));
  const ksxtest::RunResult r = qtt::Run({"-f", "3", "-tpf", "21844", "-dmp"}, {}, scratch.path, 600);
  // Prints only the last 2000 characters of a long output. The comparison guards the subtraction,
  // which would wrap for a shorter one.
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
  EXPECT_EQ(r.err, "");
  Image image;
  ASSERT_TRUE(qtt::ReadPPM(scratch.path + "/qnt_triangle_test.ppm", image));
  Frame f = ManyTriangles(21844);
  f.counter = 2;
  // No tolerance, and a step of 5 between the sampled pixels to keep the slow reference
  // affordable.
  qtt::ExpectCell(image, 0, 0, f, 0, 5);
}

// "-mtk" logs each kick's triangle number with the other logged lines: only with "-v".
TEST(QttProgram, KickPerTriangleLogsTriangleNumbersOnlyWhenVerbose)
{
  const ksxtest::RunResult quiet = qtt::Run({"-f", "2", "-mtk", "-tpf", "3"});
  ASSERT_EQ(quiet.status, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out.find("Triangle number"), std::string::npos) << quiet.out;
  const ksxtest::RunResult verbose = qtt::Run({"-f", "2", "-mtk", "-tpf", "3", "-v"});
  ASSERT_EQ(verbose.status, 0) << verbose.out << verbose.err;
  // Two frames of three triangles, one kick each.
  EXPECT_EQ(qtt::CountLines(verbose.out, "Triangle number"), 6u) << verbose.out;
  // The numbers count down within a frame. Each search starts where the last one matched, not
  // behind it, because neighbouring lines share the newline between them. If one is not found, the
  // next search starts from `npos` and fails too.
  const size_t two = verbose.out.find("\nTriangle number 2\n"), one = verbose.out.find("\nTriangle number 1\n", two),
               zero = verbose.out.find("\nTriangle number 0\n", one);
  EXPECT_TRUE(two != std::string::npos && one != std::string::npos && zero != std::string::npos) << verbose.out;
}
