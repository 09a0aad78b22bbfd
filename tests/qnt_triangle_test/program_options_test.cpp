// qnt_triangle_test_offscreen's command line and start-up: every refused option or
// combination prints its message and ends through the error exit (SIGABRT) naming where it
// was caught; "-h" and unknown words end with 0; start-up refuses what the display offers
// badly. Runs that end in parsing echo what was read before.
#include "triangle_program.h"

namespace {

// Runs qnt_triangle_test_offscreen as a child process with chosen arguments and environment, and
// judges it by its exit status or signal and its stdout. A table of Refusal rows drives one
// parameterised test for everything that must stop the program through the error exit. The plain
// tests below check what is echoed before parsing ends, how unknown words are treated and what the
// help lists. Several of them end the argument list with "-split", which is itself refused, so
// that the program stops before it renders.
struct Refusal {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string message;   // printed before the error exit
  std::string where;     // the function the error exit names
};

// Options are checked as they are read and echoes come first, so a message may begin with the echo
// of an earlier option. "-gp 1 0" is refused although a later "-gs 2 1" would make room for it,
// and a later, smaller grid also makes an accepted position invalid. Many numbers sit right at a
// limit: swap interval 25 where 24 is allowed, 21845 triangles where 21844 are allowed, 4194304
// KiB, which is 2^32 bytes, and sleeps of 2^32 and 2^64.
const Refusal kRefusals[] = {
    {"SwapIntervalAbove24", {"-si", "25"}, {}, "Swap Interval: 25\nSwap interval should be below 25 to avoid internal timeouts\n", "qtt_ParseOptions"},
    {"TriangleStyle6", {"-ts", "6"}, {}, "Invalid triangle style: 6\n", "qtt_ParseOptions"},
    {"UnknownHwrUnit", {"-hwr", "gpu", "3"}, {}, "Unknown hwr option gpu\n", "qtt_ParseOptions"},
    {"ThreadGridX0", {"-mt", "0", "1"}, {}, "Invalid grid MT size X: 0\n", "qtt_ParseOptions"},
    {"ThreadGridY0", {"-mt", "1", "0"}, {}, "Invalid MT grid size Y: 0\n", "qtt_ParseOptions"},
    {"GridSizeX0", {"-gs", "0", "1"}, {}, "Invalid grid size X: 0\n", "qtt_ParseOptions"},
    {"GridSizeY0", {"-gs", "1", "0"}, {}, "Invalid grid size Y: 0\n", "qtt_ParseOptions"},
    {"GridPosBeforeGridSize", {"-gp", "1", "0", "-gs", "2", "1"}, {}, "Invalid grid pos X: 1\n", "qtt_ParseOptions"},
    {"GridPosXOutsideALaterGridSize", {"-gs", "2", "2", "-gp", "1", "1", "-gs", "1", "2"}, {},
     "Grid size: 1 x 2\nInvalid grid pos X: 1\n", "qtt_ParseOptions"},
    {"GridPosYOutsideALaterGridSize", {"-gs", "2", "2", "-gp", "0", "1", "-gs", "2", "1"}, {},
     "Grid size: 2 x 1\nInvalid grid pos Y: 1\n", "qtt_ParseOptions"},
    {"StatusFrequency0", {"-sf", "0"}, {}, "Invalid status frequency 0\n", "qtt_ParseOptions"},
    {"TimingFrequency0", {"-tf", "0"}, {}, "Invalid timing frequency 0\n", "qtt_ParseOptions"},
    {"Split", {"-split", "-f", "1"}, {}, "VDM XT primitive split count not supported on non-XT core.\n", "qtt_ParseOptions"},
    {"Synk", {"-synk", "-f", "1"}, {}, "Unexpected error parsing command line args\n", "qtt_ParseOptions"},
    {"Dusts", {"-dusts"}, {}, "Unexpected error parsing command line args\n", "qtt_ParseOptions"},
    {"Syncs3D", {"-3dsyncs", "4"}, {}, "-3dsyncs: KSX_USE_FENC_SYNC_MODEL not supported.\n", "qtt_ParseOptions"},
    {"SyncsTA", {"-tasyncs", "4"}, {}, "-tasyncs: KSX_USE_FENC_SYNC_MODEL not supported.\n", "qtt_ParseOptions"},
    {"ColourOfThreeWords", {"-vc", "4/3/1"}, {},
     "Error in colour format '4/3/1' - please use 'D/R/G/B' where D is the denimator and R,G,B are numerators\n"
     "For example 4/3/1/0 for three-quarters red, one-quarter green and no blue\n",
     "qtt_ParseColour"},
    {"ColourDenominator0", {"-bc", "0/1/1/1"}, {}, "Error in colour format '0/1/1/1'", "qtt_ParseColour"},
    {"MemoryFlagsPdsp", {"-mf", "pdsp", "r"}, {}, "Memory flags test (PDS Pixel): Not currently supported\n", "qtt_ParseOptions"},
    {"MemoryFlagsPdsv", {"-mf", "pdsv", "r"}, {}, "Memory flags test (PDS Vertex): Not currently supported\n", "qtt_ParseOptions"},
    {"MemoryFlagsUnknownKind", {"-mf", "xyz", "r"}, {}, "Unknown memory flags test option xyz\n", "qtt_ParseOptions"},
    {"MemoryFlagsUnknownValue", {"-mf", "up", "r0wq"}, {},
     "Memory flags test (KOPE Pixel): Read Write Unknown memory flags test value q\n", "qtt_ParseOptions"},
    {"ThreadsWithoutOneBuffer", {"-mt", "2", "1"}, {},
     "Please set the number of buffers (-nb) to 1 when using multiple threads\n", "qtt_ParseOptions"},
    {"ThreadsWithBlittingComplainAboutBlittingFirst", {"-mt", "2", "1", "-b"}, {},
     "Please disable blitting when using multiple threads\n", "qtt_ParseOptions"},
    // Values the frame loop cannot run with.
    {"MissingLastValue", {"-tpf", "3", "-f"}, {}, "Missing value for option -f\n", "qtt_ParseOptions"},
    {"MissingSecondValue", {"-hwr", "vdm"}, {}, "Missing value for option -hwr\n", "qtt_ParseOptions"},
    {"FramesPerRotation0", {"-fpr", "0"}, {}, "Invalid number of frames per triangle rotation: 0\n", "qtt_ParseOptions"},
    {"DrawCalls0", {"-mdc", "0"}, {}, "Invalid number of drawcalls: 0\n", "qtt_ParseOptions"},
    {"RandomCountOfNoTriangles", {"-tpfr", "-tpf", "0"}, {},
     "A random number of triangles per frame needs a triangle count above 0\n", "qtt_ParseOptions"},
    {"TrianglesBeyond16BitIndices", {"-tpf", "21845"}, {},
     "Too many triangles per frame: 21845 (at most 21844 with 16-bit indices)\n", "qtt_ParseOptions"},
    {"SecondTriangleCountBeyond16BitIndices", {"-tpf2", "30000"}, {},
     "Too many triangles per frame: 30000 (at most 21844 with 16-bit indices)\n", "qtt_ParseOptions"},
    {"ParameterBufferPast32Bits", {"-pb", "4194304"}, {}, "Size too large for -pb: 4194304 KiB\n", "qtt_ParseOptions"},
    {"MaxParameterBufferPast32Bits", {"-pbmax", "5000000"}, {}, "Size too large for -pbmax: 5000000 KiB\n", "qtt_ParseOptions"},
    {"PixelShaderReservePast32Bits", {"-pshr", "4194304"}, {}, "Size too large for -pshr: 4194304 KiB\n", "qtt_ParseOptions"},
    // Microsecond sleeps are 32-bit counts: anything else is refused, not wrapped.
    {"SleepUsNegative", {"-us", "-1"}, {}, "Invalid microsecond sleep for -us: -1 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUs2Negative", {"-us2", "-1"}, {}, "Invalid microsecond sleep for -us2: -1 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUsPast32Bits", {"-us", "4294967296"}, {},
     "Invalid microsecond sleep for -us: 4294967296 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUs2Past32Bits", {"-us2", "4294967296"}, {},
     "Invalid microsecond sleep for -us2: 4294967296 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUsPast64Bits", {"-us", "18446744073709551616"}, {},
     "Invalid microsecond sleep for -us: 18446744073709551616 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUsNotANumber", {"-us", "abc"}, {}, "Invalid microsecond sleep for -us: abc (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUs2TrailingText", {"-us2", "12ms"}, {},
     "Invalid microsecond sleep for -us2: 12ms (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUsSigned", {"-us", "+5"}, {}, "Invalid microsecond sleep for -us: +5 (0 to 4294967295)\n", "qtt_ParseOptions"},
    {"SleepUsEmpty", {"-us", ""}, {}, "Invalid microsecond sleep for -us:  (0 to 4294967295)\n", "qtt_ParseOptions"},
    // Start-up.
    {"FbcMode5", {"-fbc", "5"}, {}, "Using frame buffer (mode 5) compressed display buffers\n", "qtt_FBCModeFromCmd"},
    {"FbcNotOffered", {"-fbc", "1"}, {},
     "Test resource allocation FAILED (sShared.hWindowDrawable == (nil))\n", "main"},
    {"PixelFormatNotOffered", {}, {"KSX_RAMK_FORMAT=88"},
     "Test resource allocation FAILED (sShared.hWindowDrawable == (nil))\n", "main"},
    {"RenderWidthBelow32", {"-gs", "4", "1"}, {"KSX_RAMK_WIDTH=100"}, "Render width must be at least 32 pixels\n", "main"},
    {"GridProductsIn64Bits", {"-gs", "65536", "1", "-mt", "65536", "1", "-nb", "1"}, {},
     "Render width must be at least 32 pixels\n", "main"},
    {"RenderHeight0", {"-gs", "1", "65536", "-mt", "1", "65536", "-nb", "1"}, {},
     "Render height must be at least 1 pixel\n", "main"},
    {"HeapMissing", {}, {"KSX_DEVSVC_FAIL=KSXSRVFindHeapByName:2:3"}, " FAIL - ", "ramk_fail_if_error_quietI"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// It makes a failure show the row's name instead of the raw bytes of the struct.
void PrintTo(const Refusal &c, std::ostream *out) { *out << c.name; }

// Needs no set-up of its own, as each case starts its own process and no state passes from one row
// to the next.
class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, PrintTheMessageAndTakeTheErrorExit)
{
  const Refusal &c = GetParam();
  // Start-up rows shape the display through the environment: with KSX_RAMK_WIDTH=100, four grid
  // columns leave 25 pixels each, below the minimum of 32. In the 64-bit row the grid and thread
  // counts multiply to 65536 * 65536 = 2^32, which would wrap to 0 in 32 bits and could not serve
  // as a divisor.
  const ksxtest::RunResult r = qtt::Run(c.args, c.env, "", 60);
  // The error exit aborts, so a normal end with any status fails here, and so does a crash with
  // another signal.
  EXPECT_EQ(r.signal, SIGABRT) << r.out << r.err;
  // Looks for the text anywhere in the output, so a row may give only part of a message, as
  // "ColourDenominator0" and "HeapMissing" do.
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  const std::string exitLine = c.where + ": ";
  // Takes the last occurrence, since the exit line comes at the end and the same name could appear
  // in an earlier message.
  const size_t exit = r.out.rfind(exitLine);
  // Has to be an ASSERT: the checks below index the output from this position, and with npos the
  // compare call would throw.
  ASSERT_NE(exit, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" ERROR EXIT\n", exit), std::string::npos) << r.out;
  // The exit line starts a line of its own (the message before it ended its line) and
  // names the source relative to the tree, not where the build machine kept it.
  EXPECT_TRUE(exit == 0 || r.out[exit - 1] == '\n') << r.out;
  // Compares the ten characters of "unittests/" directly after the function name, which is where
  // an absolute path would begin with something else.
  EXPECT_EQ(r.out.compare(exit + exitLine.size(), 10, "unittests/"), 0) << r.out;
  // Nothing was rendered: the threads never started.
  EXPECT_EQ(r.out.find("Frame number"), std::string::npos);
}

// Row names become test names, so a new row needs a unique one made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(QttOptions, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

TEST(QttOptions, EchoesWhatItReadInOrder)
{
  // "-split" ends the run once everything before it has been read.
  const ksxtest::RunResult r = qtt::Run({"-ks", "3", "-s", "7", "-pb", "1", "-vc", "4/3/1/0", "-tpfr", "-nw",
                                         "-seed", "12", "-hwr", "vspdsfetch_race", "5", "-pend3d", "-2",
                                         "-mf", "uvc", "w0r", "-split"});
  // The abort comes from "-split" and is expected; this test is about the text printed before it.
  EXPECT_EQ(r.signal, SIGABRT);
  // Cuts the output where the refusal of "-split" begins. The echoes show the values after
  // conversion: 1 KiB as 0x400 bytes, and 4/3/1/0 as 3/4, 1/4 and 0/4. "-pend3d" takes "-2" as its
  // value despite the dash, and for "-mf" the letters of "w0r" are echoed in the order given, with
  // nothing printed for the 0.
  EXPECT_EQ(r.out.substr(0, r.out.find("VDM XT")),
            "Sleep between TA kicks: 3ms\n"
            "Sleep between renders: 7ms\n"
            "Initial Parameter Buffer size: 0x400 Bytes\n"
            "Vertex Colour: R:0.750000 G:0.250000 B:0.000000\n"
            "Number of triangles per frame randomise: Yes\n"
            "Wait for sync ops at end of test: DISABLED\n"
            "Using 12 for rand seed\n"
            "Simulated Vertex Shader PDS vertex fetch use-after-free race condition lockup every 5 kicks\n"
            "Using -2 for ui32MaxPending3D in KickTA\n"
            "Memory flags test (KOPE Vertex Code): Write Read \n");
}

// Floats just below 2^32 are 256 apart, the last being 4294967040. 4294967168 lies halfway between
// that and 2^32 and rounds up, which is why the values on both sides of this point are tried.
TEST(QttOptions, MicrosecondSleepsEchoEvery32BitCountAsGiven)
{
  // Up to 4294967167 a float still rounds below 2^32; from 4294967168 on it does not. Every
  // count is kept as given (the frame loop blends them exactly).
  for (const char *option : {"-us", "-us2"})
    for (const char *value : {"0", "100", "4294967167", "4294967168", "4294967295"}) {
      SCOPED_TRACE(std::string(option) + " " + value);
      const ksxtest::RunResult r = qtt::Run({option, value, "-split"});
      EXPECT_EQ(r.signal, SIGABRT);
      // For "-us" the character at index 3 is the terminating zero, so the read stays within the
      // string and selects "1"; for "-us2" it is the digit.
      const std::string echo = std::string("Microsecond sleep between kicks (") +
                               (option[3] == '2' ? "2" : "1") + "): " + value + "\n";
      // rfind with position 0 tests whether the output starts with the text. The refusal of
      // "-split" must follow directly, so nothing else may be printed after the echo, such as a
      // warning or a changed value.
      EXPECT_EQ(r.out.rfind(echo + "VDM XT primitive split count", 0), 0u) << r.out;
    }
}

// "-tpfr" is a switch without a value, so the 4 is read as the next option. An unknown word ends
// the run with status 0, not through the error exit.
TEST(QttOptions, AValueAfterTpfrIsAnUnknownOption)
{
  const ksxtest::RunResult r = qtt::Run({"-tpfr", "4"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Number of triangles per frame randomise: Yes\nUnknown option 4\nUse -h for help\n");
}

TEST(QttOptions, HelpListsTheVisibleRowsOnly)
{
  // "-f 3" comes first to show that options before "-h" are still read and echoed ahead of the
  // help.
  const ksxtest::RunResult r = qtt::Run({"-f", "3", "-h"});
  EXPECT_EQ(r.status, 0);
  // The help's heading repeats the path the program was started with, so the expected text is
  // built from it.
  const std::string program = QNT_TRIANGLE_TEST_PATH;
  EXPECT_EQ(r.out.rfind("Number of frames: 3\n" + program + " options:\n-nb {n}\t\tNumber of buffers for flip chain "
                        "(1 = front buffer rendering)\n-si {n}\t\tSwap interval for flip chain\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n-hwr {u} {n}\tSimulate HW unit lockup ('u' = vdm|vs|vspdsfetch|ps|pbe|blit) or "
                       "use-after-free race condition ('u' = vspdsfetch_race) every 'n' kicks\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n-non4k \t\tUse non-4KiB general heap.\n"), std::string::npos);
  // These options have no row in the help, though others of these tests pass several of them, such
  // as "-us" and "-mf". The leading newline and the trailing space limit each search to the start
  // of a row and the whole option name, so "-us" is not confused with "-us2".
  for (const char *hidden : {"\n-us ", "\n-us2 ", "\n-mtk ", "\n-nw ", "\n-mf ", "\n-dpa ", "\n-dusts "})
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  // An option row that is added, hidden or printed twice changes this number, so it has to be
  // updated together with the option table.
  EXPECT_EQ(qtt::CountLines(r.out, "-"), 53u) << "every row with help text, once";
}

}  // namespace
