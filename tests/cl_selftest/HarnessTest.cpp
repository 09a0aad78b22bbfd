// The harness without a device: names, logs, the per-test protocol, selection, numbering,
// summary and exit status, run over a table of steps whose outcome the test chooses.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/time.h>

#include "ScratchDir.h"
#include "cl_selftest.h"

using namespace cl_selftest_test;

namespace {

TEST(ClSelftestNames, ErrorCodesFrom70BelowZeroToOne)
{
    // A code absent from this map, such as -13 or -15 to -29, is expected to give the unknown
    // text, so naming another code in ErrorCodeToString needs an entry here too.
    const std::map<int, std::string> named = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-2, "CL_DEVICE_NOT_AVAILABLE"},
        {-3, "CL_COMPILER_NOT_AVAILABLE"},
        {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
        {-5, "CL_OUT_OF_RESOURCES"},
        {-6, "CL_OUT_OF_HOST_MEMORY"},
        {-7, "CL_PROFILING_INFO_NOT_AVAILABLE"},
        {-8, "CL_MEM_COPY_OVERLAP"},
        {-9, "CL_IMAGE_FORMAT_MISMATCH"},
        {-10, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-12, "CL_MAP_FAILURE"},
        {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
        {-30, "CL_INVALID_VALUE"},
        {-31, "CL_INVALID_DEVICE_TYPE"},
        {-32, "CL_INVALID_PLATFORM"},
        {-33, "CL_INVALID_DEVICE"},
        {-34, "CL_INVALID_CONTEXT"},
        {-35, "CL_INVALID_QUEUE_PROPERTIES"},
        {-36, "CL_INVALID_COMMAND_QUEUE"},
        {-37, "CL_INVALID_HOST_PTR"},
        {-38, "CL_INVALID_MEM_OBJECT"},
        {-39, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
        {-40, "CL_INVALID_IMAGE_SIZE"},
        {-41, "CL_INVALID_SAMPLER"},
        {-42, "CL_INVALID_BINARY"},
        {-43, "CL_INVALID_BUILD_OPTIONS"},
        {-44, "CL_INVALID_PROGRAM"},
        {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
        {-46, "CL_INVALID_KERNEL_NAME"},
        {-47, "CL_INVALID_KERNEL_DEFINITION"},
        {-48, "CL_INVALID_KERNEL"},
        {-49, "CL_INVALID_ARG_INDEX"},
        {-50, "CL_INVALID_ARG_VALUE"},
        {-51, "CL_INVALID_ARG_SIZE"},
        {-52, "CL_INVALID_KERNEL_ARGS"},
        {-53, "CL_INVALID_WORK_DIMENSION"},
        {-54, "CL_INVALID_WORK_GROUP_SIZE"},
        {-55, "CL_INVALID_WORK_ITEM_SIZE"},
        {-56, "CL_INVALID_GLOBAL_OFFSET"},
        {-57, "CL_INVALID_EVENT_WAIT_LIST"},
        {-58, "CL_INVALID_EVENT"},
        {-59, "CL_INVALID_OPERATION"},
        {-60, "CL_INVALID_GL_OBJECT"},
        {-61, "CL_INVALID_BUFFER_SIZE"},
        {-62, "CL_INVALID_MIP_LEVEL"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
    };
    // The range runs past both ends of the named codes, -64 to -70 below and 1 above, to catch a
    // lookup that reads outside its table.
    for (int code = -70; code <= 1; ++code) {
        auto it = named.find(code);
        EXPECT_STREQ(ErrorCodeToString(code), it == named.end() ? "Unknown Error Code"
                                                                 : it->second.c_str())
            << code;
    }
}

TEST(ClSelftestNames, DeviceTypesAndCombinations)
{
    EXPECT_STREQ(DeviceTypeToString(1), "CL_DEVICE_TYPE_DEFAULT");
    EXPECT_STREQ(DeviceTypeToString(2), "CL_DEVICE_TYPE_CPU");
    EXPECT_STREQ(DeviceTypeToString(4), "CL_DEVICE_TYPE_GPU");
    EXPECT_STREQ(DeviceTypeToString(8), "CL_DEVICE_TYPE_ACCELERATOR");
    // Device types are bits. 6 is CPU and GPU together (2 | 4), and 0 has no bit set; neither has
    // a single name.
    EXPECT_STREQ(DeviceTypeToString(6), "Unknown Device Type");
    EXPECT_STREQ(DeviceTypeToString(0), "Unknown Device Type");
}

TEST(ClSelftestLogs, MessagesAreCutAt511CharactersAndAppended)
{
    ScratchDir dir;
    // 89 of the 600 characters are lost. A newline at the end of an overlong message would go with
    // them, so the next message continues on the same line, as the expected text shows.
    std::string longText(600, 'a');
    LogMessage("%s", longText.c_str());
    LogMessage("%s\n", "next");
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), std::string(511, 'a') + "next\n");
}

TEST(ClSelftestLogs, LongTextGoesThroughWhole)
{
    ScratchDir dir;
    std::string text;
    // A cycling alphabet shows text that is lost, repeated or out of order, which a run of one
    // letter could hide. 511 isn't a multiple of 26, so pieces of the message limit's length
    // differ from each other.
    for (int i = 0; i < 1500; ++i)
        text += static_cast<char>('a' + i % 26);
    LogLongText(text.c_str());
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), text);
}

TEST(ClSelftestLogs, MetricLineHasFourFieldsAndNothingInTheMessageLog)
{
    ScratchDir dir;
    // The first argument appears in neither file. The suffix is joined to the name without a
    // comma, so an empty one still leaves four fields.
    LogMetric("ignored", "Verify_Transfer", "Upload", "", 12.5, "MB/S");
    LogMetric("ignored", "Verify_Float", "Add", "CHAIN", 3.0, "GFLOP/S");
    EXPECT_EQ(ReadFile(CL_SELFTEST_METRIC_FILE),
              "Verify_Transfer,Upload,12.500000,MB/S\nVerify_Float,AddCHAIN,3.000000,GFLOP/S\n");
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE), "");
}

TEST(ClSelftestLogs, ClockIsTheWallClockInMilliseconds)
{
    struct timeval before, after;
    // The two readings bracket the call. All three values are cut down to whole milliseconds and
    // may be equal, hence the inclusive comparisons.
    gettimeofday(&before, nullptr);
    uint64_t ms = GetTimeMs();
    gettimeofday(&after, nullptr);
    EXPECT_GE(ms, uint64_t(before.tv_sec) * 1000 + uint64_t(before.tv_usec) / 1000);
    EXPECT_LE(ms, uint64_t(after.tv_sec) * 1000 + uint64_t(after.tv_usec) / 1000);
}

// Phase times are in milliseconds, but seconds is the whole test's time and the base of the
// percentages. It needn't be the sum of the phases: 250 ms of 0.5 s is 50%.
struct PhaseCase {
    uint64_t init, compute, verify;
    float seconds;
    const char *line;
};

TEST(ClSelftestHarness, PhaseLineLeavesOutZeroPhases)
{
    // In the first row 100 ms is printed as 0.10s, and 0.10 / 1.0 gives 10.00%. Spacing is part of
    // the expected text: the two blanks after Init stay even when no phase follows. The last row
    // has a total of zero and must print no share at all.
    const PhaseCase cases[] = {
        {100, 200, 700, 1.0f, "t: Init 0.10s (10.00%)  Compute 0.20s (20.00%)Verify 0.70s (70.00)%"},
        {0, 250, 0, 0.5f, "t: Compute 0.25s (50.00%)"},
        {0, 0, 1500, 2.0f, "t: Verify 1.50s (75.00)%"},
        {40, 0, 0, 0.04f, "t: Init 0.04s (100.00%)  "},
        {0, 0, 0, 0.0f, "t: "},
    };
    for (const PhaseCase &c : cases) {
        // Messages are appended, so each case needs its own directory for the count of two lines
        // to hold.
        ScratchDir dir;
        LogPhaseTimes("t", c.init, c.compute, c.verify, c.seconds);
        std::vector<std::string> lines = Lines(ReadFile(CL_SELFTEST_LOG_FILE));
        ASSERT_EQ(lines.size(), 2u);
        char head[64];
        snprintf(head, sizeof head, "t: Test took %.2f seconds to run:", c.seconds);
        EXPECT_EQ(lines[0], head);
        EXPECT_EQ(lines[1], c.line);
    }
}

TEST(ClSelftestHarness, SummaryOfNoTestsPrintsZeroShare)
{
    ScratchDir dir;
    // The arguments are tests run, seconds and tests passed; failures are the difference, 3 - 2 =
    // 1. With no tests the share is printed as 0.00 instead of dividing by zero.
    LogSummary(0, 0.0f, 0);
    LogSummary(3, 1.25f, 2);
    // 1.25 is exact in binary, so printing one decimal meets a tie, which goes to the even digit:
    // 1.2.
    EXPECT_EQ(ReadFile(CL_SELFTEST_LOG_FILE),
              "Finished 0 tests in 0.0 seconds: 0 passed, 0 failed (0.00%)\n"
              "Finished 3 tests in 1.2 seconds: 2 passed, 1 failed (66.67%)\n");
}

// Steps whose outcome the rows below choose.
cl_int Succeed(UnitTestEntry *) { return CL_SUCCESS; }
// Returns an error and sets no message, so the log can only name the code.
cl_int FailDevice(UnitTestEntry *) { return CL_DEVICE_NOT_FOUND; }
// The two results show up in different places: the returned code in the CL_ERROR_TEST line, the
// message in the "failed with error" line.
cl_int FailWithMessage(UnitTestEntry *entry)
{
    SetFailureMessage(entry, "Verification failure");
    return CL_INVALID_VALUE;
}
// Without a message the failure line has to fall back to "unknown".
cl_int FailQuietly(UnitTestEntry *) { return CL_MEM_COPY_OVERLAP; }
// Global because a step is a plain function that receives only its table entry, with no way to
// reach the fixture.
int verifiedAfterFailedInit = 0;
// Placed only in rows whose init or compute fails, so any call means the harness went on after a
// failure.
cl_int CountVerify(UnitTestEntry *)
{
    ++verifiedAfterFailedInit;
    return CL_SUCCESS;
}

// Gives each test a fresh table and log. The tests call Run with names as on the command line,
// then judge the returned status and the text of the log.
class ClSelftestRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each row holds name, description, the init, compute and verify steps, and the state. A
        // null step is skipped. Row positions matter to the tests: numbering follows them, and one
        // test looks at delta as table_[3].
        table_ = {
            {"alpha", "Alpha:\n\tpasses", Succeed, Succeed, Succeed, UNIT_TEST_STATE_EMPTY, nullptr},
            {"beta", "Beta:\n\tinit fails", FailDevice, Succeed, CountVerify, UNIT_TEST_STATE_EMPTY, nullptr},
            {"gamma", "Gamma:\n\tcompute fails", Succeed, FailWithMessage, CountVerify, UNIT_TEST_STATE_EMPTY, nullptr},
            {"delta", "Delta:\n\tverify fails", nullptr, nullptr, FailWithMessage, UNIT_TEST_STATE_EMPTY, nullptr},
            {"epsilon", "Epsilon:\n\tverify fails silently", nullptr, nullptr, FailQuietly, UNIT_TEST_STATE_EMPTY, nullptr},
            {"zeta", "Zeta:\n\tno verify step", Succeed, nullptr, nullptr, UNIT_TEST_STATE_EMPTY, nullptr},
        };
        // The counter is shared by all tests in the process, so a count left by one would fail
        // another.
        verifiedAfterFailedInit = 0;
    }
    void TearDown() override
    {
        // A step can leave state in its entry, such as a failure message, so every row is cleared
        // while the table still exists.
        for (UnitTestEntry &entry : table_)
            ClearState(&entry);
    }

    // Takes the names by value, so adding the program name in front doesn't touch the caller's
    // list. The count passed on includes that name, and no null pointer closes the array, so the
    // count alone marks its end.
    int Run(std::vector<const char *> args)
    {
        args.insert(args.begin(), "cl_selftest");
        return RunSelfTest(table_.data(), int(table_.size()), int(args.size()),
                           const_cast<char **>(args.data()));
    }

    std::vector<UnitTestEntry> table_;
    // One directory per test: the log starts empty, but several Run calls within a test append to
    // the same file.
    ScratchDir dir_;
};

TEST_F(ClSelftestRun, NumbersSelectedRowsInTableOrderWhateverTheArgumentOrder)
{
    // The arguments are out of table order, with one repeated and one unknown. The status is 1
    // both for delta's failure and for the unknown name.
    EXPECT_EQ(Run({"delta", "alpha", "alpha", "unknown"}), 1);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_EQ(log.rfind("OpenCL Unit Test(s) (", 0), 0u);
    size_t alpha = log.find("00******************************************************************************\nAlpha:\n\tpasses\n"
                            "********************************************************************************\n");
    // The number counts the selected rows, not table positions: delta is the fourth row but the
    // second to run, hence 01.
    size_t delta = log.find("01******************************************************************************\nDelta:\n");
    // Both must be found before their positions are compared, since npos is the largest value and
    // would satisfy the ordering check.
    ASSERT_NE(alpha, std::string::npos);
    ASSERT_NE(delta, std::string::npos);
    EXPECT_LT(alpha, delta);
    // Naming a row twice still runs it once.
    EXPECT_EQ(CountOccurrences(log, "alpha --> passed\n"), 1u);
    EXPECT_NE(log.find("delta --> failed with error: Verification failure\n"), std::string::npos);
    // The unknown name is reported but not counted as a test.
    EXPECT_NE(log.find("Finished 2 tests in "), std::string::npos);
    EXPECT_NE(log.find(" seconds: 1 passed, 1 failed (50.00%)\n"), std::string::npos);
    EXPECT_EQ(log.find("Beta"), std::string::npos);
    EXPECT_NE(log.find("Unknown test name 'unknown' (-h lists the tests)\n"), std::string::npos);
}

TEST_F(ClSelftestRun, ANameThatMatchesNothingFailsARunThatPassed)
{
    EXPECT_EQ(Run({"alpha"}), 0);
    // alpha passes again, so the misspelled name alone turns the status to 1.
    EXPECT_EQ(Run({"alpha", "alhpa"}), 1);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_EQ(CountOccurrences(log, "Unknown test name 'alhpa' (-h lists the tests)\n"), 1u);
    // The log holds both runs, with one pass line from each.
    EXPECT_EQ(CountOccurrences(log, "alpha --> passed\n"), 2u);
}

TEST_F(ClSelftestRun, FailedStepsAndTheirLines)
{
    // One row for each way of not passing: a failed init, a failed compute, a verify that fails
    // without a message, and no verify step.
    EXPECT_EQ(Run({"beta", "gamma", "epsilon", "zeta"}), 1);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    // A failed init: the error, no failure line, and neither compute nor verify runs.
    EXPECT_NE(log.find("CL_ERROR_TEST: CL_DEVICE_NOT_FOUND\nbeta: Test took"), std::string::npos);
    EXPECT_EQ(log.find("beta --> failed"), std::string::npos);
    // A failed compute: the error and the failure line with its message; no verify.
    EXPECT_NE(log.find("CL_ERROR_TEST: CL_INVALID_VALUE\ngamma --> failed with error: "
                       "Verification failure\n"),
              std::string::npos);
    // beta and gamma both carry CountVerify, so zero covers the failed init and the failed compute
    // alike.
    EXPECT_EQ(verifiedAfterFailedInit, 0);
    // A failed verify without a message says "unknown".
    EXPECT_NE(log.find("epsilon --> failed with error: unknown\n"), std::string::npos);
    // A row without a verify step is run but never passed.
    EXPECT_EQ(log.find("zeta --> passed"), std::string::npos);
    // The failures are the rows run minus those passed. That includes beta and zeta, though beta
    // has no failure line.
    EXPECT_NE(log.find(" seconds: 0 passed, 4 failed (0.00%)\n"), std::string::npos);
    // Row 3 is delta, which was not selected, so its state must be as SetUp left it.
    EXPECT_EQ(table_[3].stateKind, UNIT_TEST_STATE_EMPTY);
}

TEST_F(ClSelftestRun, NoKnownNameRunsNothingAndFails)
{
    // Nothing ran and nothing failed, yet the status is 1 because of the unmatched name; the
    // summary is still written.
    EXPECT_EQ(Run({"nosuch"}), 1);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_NE(log.find("Finished 0 tests in 0.0 seconds: 0 passed, 0 failed (0.00%)\n"),
              std::string::npos);
    // Each test's heading starts with its two-digit number and stars, so its absence shows that no
    // row was started.
    EXPECT_EQ(log.find("00*"), std::string::npos);
}

TEST_F(ClSelftestRun, HelpFirstListsEveryRowAndReturnsOne)
{
    for (const char *help : {"-h", "--help"}) {
        // Hides the fixture's directory for this pass, so the second spelling of the option is
        // checked against a log of its own.
        ScratchDir dir;
        // A real row name follows the option to show that help wins: alpha is not run, as the
        // check for "passed" confirms.
        EXPECT_EQ(Run({help, "alpha"}), 1);
        std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
        std::string expected = "OpenCL Unit Test(s) (";
        EXPECT_EQ(log.rfind(expected, 0), 0u);
        size_t at = log.find("Current unit tests are:\n");
        ASSERT_NE(at, std::string::npos);
        for (const UnitTestEntry &entry : table_) {
            std::string block = std::string(entry.name) + ":\n\t" + entry.description + ".\n";
            // Searching from the previous match onward makes the rows appear in table order, and
            // the closing hint after the last of them.
            size_t next = log.find(block, at);
            ASSERT_NE(next, std::string::npos) << entry.name;
            at = next;
        }
        EXPECT_NE(log.find("To run a test simply specify its name.\n", at), std::string::npos);
        EXPECT_EQ(log.find("passed"), std::string::npos);
    }
}

TEST_F(ClSelftestRun, HelpAfterTheFirstArgumentIsAnOrdinaryName)
{
    // Here -h is looked up as a row name and matches none. alpha runs and passes, and the status
    // is 1 for the unmatched name.
    EXPECT_EQ(Run({"alpha", "-h"}), 1);
    std::string log = ReadFile(CL_SELFTEST_LOG_FILE);
    EXPECT_NE(log.find("alpha --> passed\n"), std::string::npos);
    EXPECT_EQ(log.find("Current unit tests are:"), std::string::npos);
    // The share covers only the rows that ran, so it is 100% even though the run as a whole
    // returns failure.
    EXPECT_NE(log.find(" seconds: 1 passed, 0 failed (100.00%)\n"), std::string::npos);
}

} // namespace
