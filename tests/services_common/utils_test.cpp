// The services test utilities: option lookup, the paired checks and the error exit (in a
// child process, with standard output in a file), the connection sequence, statistics,
// the PPM dump and sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "run_program.h"
#include "srv_unittest_utils.h"

using ksxtest::RunFunction;
using ksxtest::RunOptions;
using ksxtest::RunResult;

namespace {

// Stops at the colon before the line number, so the tests don't depend on where a check sits in
// that source.
const char kUtilsSource[] = "unittests/services/common/srv_unittest_utils.c:";

// The second field is the id a match yields, and it differs in each row so that the result tells
// which row matched. A null help text hides a row from the listing; an empty argument text does
// not.
const RAMK_OPTION kTable[] = {
  {"-a", 0, "{n}", "first"},
  {"-hidden", 1, nullptr, nullptr},
  {"-b", 2, "{x} {y}", "second\n\t\tcontinued"},
  {"-a", 3, "", "a repeated row is never reached"},
};

// Runs the lookup in a child, since help and unknown words end the process. The id starts at 99, a
// value no row holds, so a lookup that returned without storing an id would show up in the printed
// line.
RunResult Parse(const char *word)
{
  return RunFunction([word] {
    uint32_t id = 99;
    const uint32_t result = ramk_parse_option("prog", word, kTable, 4, &id);
    std::printf("id %u %u\n", result, id);
    return 0;
  });
}

// The word -a stands in rows 0 and 3, and the result must be 0. The hidden row is still found,
// because hiding affects only the help listing.
TEST(ParseOption, FindsRowsHiddenOrNotAndTheFirstEqualRowWins)
{
  EXPECT_EQ(Parse("-a").out, "id 0 0\n");
  EXPECT_EQ(Parse("-hidden").out, "id 1 1\n");
  EXPECT_EQ(Parse("-b").out, "id 2 2\n");
}

TEST(ParseOption, HelpListsRowsWithHelpInTableOrderAndExitsWithZero)
{
  // The missing "id" line is what shows that the lookup exited instead of returning; the status
  // alone can't, as the child function also returns 0. The last row has an empty argument text,
  // which still leaves a space before the tab.
  const RunResult r = Parse("-h");
  EXPECT_EQ(r.out, "prog options:\n-a {n}\tfirst\n-b {x} {y}\tsecond\n\t\tcontinued\n"
                   "-a \ta repeated row is never reached\n");
  EXPECT_EQ(r.status, 0);
}

TEST(ParseOption, UnknownWordsIncludingOnesStartingWithDashHExitWithZero)
{
  // The word -hx shows that help needs an exact -h and not just the prefix, and a shows that the
  // dash counts in the comparison.
  for (const char *word : {"-hx", "-c", "a"}) {
    const RunResult r = Parse(word);
    EXPECT_EQ(r.out, std::string("Unknown option ") + word + "\nUse -h for help\n");
    EXPECT_EQ(r.status, 0);
  }
}

// One call with its expected output. A null failing name means the call must return; otherwise it
// must end the process, and the name must open the exit line.
struct CheckCase {
  const char *name;
  void (*call)();
  std::string out;      // what is printed before any error exit
  const char *failing;  // the check named by the error exit, or none
};

std::string Text(KSXSRV_ERROR code) { return KSXSRVGetErrorString(code); }

// The expected texts are built from the library's own error strings, so rewording one there
// doesn't break these cases. Quiet variants drop only the success line and still print failures.
// In the not-equal checks the first argument is the code received and the second the code
// expected: (5, 0) reports that 0 was expected and 5 came.
std::vector<CheckCase> CheckCases()
{
  return {
    {"ErrorPasses", [] { ramk_fail_if_errorI(0); }, " OK\n", nullptr},
    {"ErrorQuietPasses", [] { ramk_fail_if_error_quietI(0); }, "", nullptr},
    {"ErrorFails", [] { ramk_fail_if_errorI(5); }, " FAIL - " + Text(5) + "(5)\n", "ramk_fail_if_errorI"},
    {"ErrorQuietFails", [] { ramk_fail_if_error_quietI(7); }, " FAIL - " + Text(7) + "(7)\n",
     "ramk_fail_if_error_quietI"},
    {"IntPasses", [] { ramk_fail_if_error_intI(0); }, " OK\n", nullptr},
    {"IntQuietPasses", [] { ramk_fail_if_error_int_quietI(0); }, "", nullptr},
    {"IntFails", [] { ramk_fail_if_error_intI(-3); }, " FAIL - -3\n", "ramk_fail_if_error_intI"},
    {"IntQuietFails", [] { ramk_fail_if_error_int_quietI(2); }, " FAIL - 2\n", "ramk_fail_if_error_int_quietI"},
    {"NoErrorPassesOnAnyCode", [] { ramk_fail_if_no_errorI(189); }, " OK - " + Text(189) + "(189)\n", nullptr},
    {"NoErrorQuietPasses", [] { ramk_fail_if_no_error_quietI(3); }, "", nullptr},
    {"NoErrorFailsOnZero", [] { ramk_fail_if_no_errorI(0); }, " FAIL - expected error code.\n",
     "ramk_fail_if_no_errorI"},
    {"NoErrorQuietFailsOnZero", [] { ramk_fail_if_no_error_quietI(0); }, " FAIL - expected error code.\n",
     "ramk_fail_if_no_error_quietI"},
    {"NotEqualPasses", [] { ramk_fail_if_error_not_equalI(4, 4); }, " OK\n", nullptr},
    {"NotEqualQuietPasses", [] { ramk_fail_if_error_not_equal_quietI(4, 4); }, "", nullptr},
    {"NotEqualNamesExpectedFirst", [] { ramk_fail_if_error_not_equalI(5, 0); },
     " FAIL - expected error code " + Text(0) + " - got " + Text(5) + ".\n", "ramk_fail_if_error_not_equalI"},
    {"NotEqualQuietFails", [] { ramk_fail_if_error_not_equal_quietI(5, 0); },
     " FAIL - expected error code " + Text(0) + " - got " + Text(5) + ".\n",
     "ramk_fail_if_error_not_equal_quietI"},
  };
}

class Checks : public testing::TestWithParam<CheckCase> {};

// Standard output is a file: the failure line and the error exit must survive abort().
TEST_P(Checks, PrintTheirLinesAndTakeTheErrorExitOnFailure)
{
  const CheckCase &c = GetParam();
  // The extra line printed after the call shows whether the check came back, which a clean status
  // would not prove on its own.
  const RunResult r = RunFunction([&c] {
    c.call();
    std::printf("returned\n");
    return 0;
  });
  if (c.failing == nullptr) {
    EXPECT_EQ(r.out, c.out + "returned\n");
    EXPECT_EQ(r.status, 0);
    return;
  }
  EXPECT_EQ(r.signal, SIGABRT);
  // Must be an ASSERT: it stops the test when the output is shorter than the expected text, where
  // the substr below would throw.
  ASSERT_EQ(r.out.compare(0, c.out.size(), c.out), 0) << r.out;
  const std::string exitLine = r.out.substr(c.out.size());
  // The line number that follows this prefix is left unchecked; the search below only needs the
  // exit marker somewhere after it.
  const std::string head = std::string(c.failing) + ": " + kUtilsSource;
  EXPECT_EQ(exitLine.compare(0, head.size(), head), 0) << exitLine;
  EXPECT_NE(exitLine.find(" ERROR EXIT\n"), std::string::npos) << exitLine;
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Utils, Checks, testing::ValuesIn(CheckCases()),
                         [](const testing::TestParamInfo<CheckCase> &info) { return info.param.name; });

TEST(ErrorExit, AllocationReportsPrintTheExpressionAndThePointer)
{
  // Two reports in one child: the resource report prints and returns, then the memory check prints
  // and aborts. Finding both texts in the output proves that order. The variable's name matters,
  // because the check prints the expression it was given.
  const RunResult r = RunFunction([] {
    void *hDisplayContext = nullptr;
    ramk_report_resource_failure("x.c", 7, "sShared.hWindowDrawable", nullptr);
    RAMK_CHECK_MEMORY(hDisplayContext, "prog.c");
    return 0;
  });
  // How %p shows a null pointer depends on the C library, so the expected text is made with the
  // same conversion.
  char nullText[32];
  std::snprintf(nullText, sizeof nullText, "%p", static_cast<void *>(nullptr));
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_NE(r.out.find(std::string("(x.c:7) Test resource allocation FAILED (sShared.hWindowDrawable == ") +
                       nullText + ")\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string("Test Memory Allocation FAILED (hDisplayContext == ") + nullText + ")\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": prog.c:"), std::string::npos) << r.out;
}

// The two flags choose which optional contexts are requested, and out is the complete expected
// output, not a prefix.
struct ConnectCase {
  const char *name;
  uint32_t verbose;
  bool memory, sync;
  const char *out;
};

// Teardown runs in the reverse order of creation: synchronization, memory, connection. The two
// context teardown lines have no OK after them, unlike the disconnect.
const ConnectCase kConnect[] = {
  {"VerboseBoth", 1, true, true,
   "Call KSXSRVConnect with a valid argument:\n OK\nAttempt to create device memory context:\n OK\n"
   "Creating synchronization context:\n OK\nDestroy synchronization context:\n"
   "Destroy Device Memory Context\nDisconnect from services:\n OK\n"},
  {"VerboseNeither", 1, false, false,
   "Call KSXSRVConnect with a valid argument:\n OK\nDisconnect from services:\n OK\n"},
  {"VerboseMemoryOnly", 1, true, false,
   "Call KSXSRVConnect with a valid argument:\n OK\nAttempt to create device memory context:\n OK\n"
   "Destroy Device Memory Context\nDisconnect from services:\n OK\n"},
  {"QuietBoth", 0, true, true, ""},
};

class Connect : public testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, CreatesOnlyWhatIsAskedAndLeavesNothingBehind)
{
  const ConnectCase &c = GetParam();
  RunOptions options;
  options.env = {"KSX_DEVSVC_STRICT_DISCONNECT=1"};
  const RunResult r = RunFunction(
      [&c] {
        // All handles start as null, so one that is still null after the call was not created.
        KSXSRV_CONNECTION connection = nullptr;
        KSXSRV_DEVMEM_CONTEXT memory = nullptr;
        KSXSRV_SYNCPRIM_CONTEXT sync = nullptr;
        // A null address in place of a context handle asks ramk_connect to skip that context.
        ramk_connect(c.verbose, &connection, c.memory ? &memory : nullptr, c.sync ? &sync : nullptr);
        // Status 3 sets a wrong set of handles apart from an abort, and the comparison works both
        // ways: a context that was not asked for fails as well as a missing one.
        if (connection == nullptr || (memory != nullptr) != c.memory || (sync != nullptr) != c.sync)
          return 3;
        ramk_disconnect(c.verbose, connection, memory, sync);
        return 0;
      },
      options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Utils, Connect, testing::ValuesIn(kConnect),
                         [](const testing::TestParamInfo<ConnectCase> &info) { return info.param.name; });

// The connect call itself reports success, hence the OK line, but leaves the handle null. A second
// check then fails with code 189, so callers never get a null connection back.
TEST(Connect, AConnectionThatSucceedsWithoutAConnectionFailsWith189)
{
  RunOptions options;
  options.env = {"KSX_DEVSVC_FAIL=connect-no-connection"};
  const RunResult r = RunFunction(
      [] {
        KSXSRV_CONNECTION connection = nullptr;
        ramk_connect(1, &connection, nullptr, nullptr);
        return 0;
      },
      options);
  EXPECT_EQ(r.signal, SIGABRT);
  const std::string expected = "Call KSXSRVConnect with a valid argument:\n OK\n FAIL - " + Text(189) +
                               "(189)\nramk_fail_if_errorI: " + kUtilsSource;
  EXPECT_EQ(r.out.compare(0, expected.size(), expected), 0) << r.out;
}

// Runs with verbose off: the steps before the failing one print nothing, so the failure line must
// be the very first output. The quiet check still names itself in the exit line.
TEST(Connect, AFailedStepTakesTheErrorExit)
{
  RunOptions options;
  options.env = {"KSX_DEVSVC_FAIL=KSXSRVSyncPrimContextCreate:1:2"};
  const RunResult r = RunFunction(
      [] {
        KSXSRV_CONNECTION connection = nullptr;
        KSXSRV_DEVMEM_CONTEXT memory = nullptr;
        KSXSRV_SYNCPRIM_CONTEXT sync = nullptr;
        ramk_connect(0, &connection, &memory, &sync);
        return 0;
      },
      options);
  EXPECT_EQ(r.signal, SIGABRT);
  const std::string expected = " FAIL - " + Text(2) + "(2)\nramk_fail_if_error_quietI: ";
  EXPECT_EQ(r.out.compare(0, expected.size(), expected), 0) << r.out;
}

// Covers the small counts first: with no samples the mean and variance are 0, and one sample has
// variance 0, so neither case divides by zero.
TEST(Statistics, FollowWelfordsMethod)
{
  RAMK_STATS stats{};
  ramk_stats_reset(&stats);
  EXPECT_EQ(ramk_stats_count(&stats), 0u);
  EXPECT_EQ(ramk_stats_mean(&stats), 0.0);
  EXPECT_EQ(ramk_stats_variance(&stats), 0.0);
  ramk_stats_add(&stats, 7.5);
  EXPECT_EQ(ramk_stats_mean(&stats), 7.5);
  EXPECT_EQ(ramk_stats_variance(&stats), 0.0);
  // The 7.5 added before must leave no trace; if it did, the count would be 5 and the mean 3.5.
  ramk_stats_reset(&stats);
  for (double x : {1.0, 2.0, 3.0, 4.0})
    ramk_stats_add(&stats, x);
  EXPECT_EQ(ramk_stats_count(&stats), 4u);
  EXPECT_DOUBLE_EQ(ramk_stats_mean(&stats), 2.5);
  // The squared distances from 2.5 are 2.25, 0.25, 0.25 and 2.25, which sum to 5. The divisor is
  // 3, the count less one, so this is the sample variance.
  EXPECT_DOUBLE_EQ(ramk_stats_variance(&stats), 5.0 / 3.0);
}

// Binary mode keeps the pixel bytes unchanged. A file that can't be opened reads as an empty
// string, so it shows up as a mismatch in the caller.
std::string ReadFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DumpPpm, WritesBytesTwoOneZeroOfEachPixel)
{
  KSXSRV_CONNECTION connection = nullptr;
  KSXSRV_DEVMEM_CONTEXT memory = nullptr;
  KSXSRV_HEAP heap = nullptr;
  KSXSRV_MEMDESC surface = nullptr;
  ASSERT_EQ(KSXSRVConnect(&connection, 0), KSXSRV_OK);
  ASSERT_EQ(KSXSRVCreateDeviceMemContext(connection, &memory), KSXSRV_OK);
  ASSERT_EQ(KSXSRVFindHeapByName(memory, "General", &heap), KSXSRV_OK);
  ASSERT_EQ(KSXSRVSubAllocDeviceMemMIW(1, heap, 8, 4, 0, "ppm", &surface), KSXSRV_OK);
  void *cpu = nullptr;
  // The test holds its own mapping during both dumps, so the releases at the end can count what
  // the dumps left behind.
  ASSERT_EQ(KSXSRVAcquireCPUMapping(surface, &cpu), KSXSRV_OK);
  // In little-endian memory the first pixel is 33 22 11 00. Writing bytes 2, 1 and 0 gives 11 22
  // 33, and byte 3 is dropped, as the FF of the second pixel shows.
  const uint32_t pixels[2] = {0x00112233, 0xFF445566};
  std::memcpy(cpu, pixels, sizeof pixels);

  const std::string path = testing::TempDir() + "ramk_dump_test.ppm";
  testing::internal::CaptureStdout();
  ramk_dump_ppm(surface, 89, 2, 1, 8, path.c_str());
  // Format 85 is refused with a message in place of a dump.
  ramk_dump_ppm(surface, 85, 2, 1, 8, "never_written.ppm");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Dumping ppm...\nCan't dump TSL_PIXFMT_85\n");
  // The length is 11 header bytes plus 2 pixels of 3 bytes, 17 in all.
  EXPECT_EQ(ReadFile(path), std::string("P6\n2 1\n255\n\x11\x22\x33\x44\x55\x66", 17));
  std::remove(path.c_str());

  // The mapping was given back each time: only the test's own one is left.
  EXPECT_EQ(KSXSRVReleaseCPUMapping(surface), KSXSRV_OK);
  EXPECT_EQ(KSXSRVReleaseCPUMapping(surface), KSXSRV_ERROR_MAPPING);
  // Teardown goes from the inside out: the surface, the context it came from, then the connection.
  KSXSRVFreeDeviceMemMIW(surface);
  KSXSRVDestroyDeviceMemContext(memory);
  KSXSRVDisconnect(connection);
}

TEST(Sleep, MillisecondsAreComputedIn32Bits)
{
  // 4294968 ms is 4294968000 us, which wraps to 704 us.
  const auto start = std::chrono::steady_clock::now();
  ramk_sleep_ms(4294968);
  // Without the wrap the call would sleep for about 72 minutes, so this bound tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  uint32_t before = 0, after = 0;
  ramk_time_ms(&before);
  ramk_sleep_ms(30);
  ramk_time_ms(&after);
  // The unsigned difference stays right even if the millisecond counter wraps between the
  // readings. The lower bound gives one millisecond of slack, and the upper one leaves room for a
  // busy machine.
  EXPECT_GE(after - before, 29u);
  EXPECT_LT(after - before, 2000u);
}

}  // namespace
