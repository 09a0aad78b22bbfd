// cl_selftest run as a user runs it, each time in a fresh directory: its exit status,
// standard output (the failed-call reports), standard error and both logs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "SelftestRun.h"
#include "cl_selftest.h"

using namespace cl_selftest_test;

namespace {

// The order is part of the check: the help test looks for each name only after the previous one,
// so a new row must be entered here at its place in the table.
const char *const kTableNames[] = {
    "platform",       "device",   "bbox",     "add",      "binary",
    "errorlog",       "memcpy",   "memcpy_stride",        "memread",
    "memread_stride", "memwrite", "memwrite_stride",      "imgcpy",
    "float",          "float_parallel", "float_chain",    "floatvec",
    "halfvec",        "int",      "intmod",   "short",    "shortmod",
    "char",           "transfer", "memcpy_workgroups",    "memcpy_global_offsets",
    "convolution",    "conversions", "events", "atomics",  "nop"};

// Space-separated arguments for one run. The names must stay in step with the list and the count
// of 20 in AllPassWithTheirKeyLines.
const char kBuiltRows[] = "platform device bbox add binary errorlog nop memcpy memcpy_stride "
                          "memread memread_stride memwrite memwrite_stride imgcpy transfer "
                          "memcpy_workgroups memcpy_global_offsets convolution events atomics";

// Every line of the log appears in standard error, in order (PoCL adds lines of its own).
void ExpectLogInStderr(const SelftestRun &run)
{
    std::vector<std::string> err = Lines(run.err);
    // at only moves forward, past lines that standard error has on its own. Stepping over each
    // match means that a line logged twice must also appear twice in standard error.
    size_t at = 0;
    for (const std::string &line : Lines(run.log)) {
        while (at < err.size() && err[at] != line)
            ++at;
        ASSERT_LT(at, err.size()) << "log line missing from standard error: " << line;
        ++at;
    }
}

TEST(ClSelftestProgram, HelpListsAll31RowsInOrderAndExitsWithOne)
{
    SelftestRun run = RunSelftest("-h");
    EXPECT_EQ(run.status, 1);
    // Standard error and the log each get the full set of checks, so a fault in either is reported
    // on its own before the two are compared.
    for (const std::string *text : {&run.err, &run.log}) {
        size_t at = 0;
        for (const char *name : kTableNames) {
            // The newline before the name and the colon after it make the match exact; otherwise
            // "memcpy" could be found inside "memcpy_stride".
            size_t next = text->find(std::string("\n") + name + ":\n\t", at);
            ASSERT_NE(next, std::string::npos) << name;
            at = next + 1;
        }
        // The loop above proves that the known names are there; counting all blocks of this shape
        // also catches a row that kTableNames lacks.
        std::regex block("\n[a-z_]+:\n\t");
        EXPECT_EQ(std::distance(std::sregex_iterator(text->begin(), text->end(), block),
                                std::sregex_iterator()),
                  31);
        EXPECT_NE(text->find("To run a test simply specify its name.\n"), std::string::npos);
        // A "passed" would mean that tests ran although only help was asked for.
        EXPECT_EQ(text->find("passed"), std::string::npos);
    }
    EXPECT_EQ(run.log, run.err);
    EXPECT_EQ(run.out, "");
}

TEST(ClSelftestProgram, HelpAfterANameIsAnUnknownName)
{
    // -h asks for help only as the first argument. Here it is rejected as a name while add still
    // runs and passes, and the exit status is 1 all the same.
    SelftestRun run = RunSelftest("add -h");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Unknown test name '-h' (-h lists the tests)\n"), std::string::npos);
    EXPECT_NE(run.log.find("00*****"), std::string::npos);
    EXPECT_EQ(run.log.find("01*****"), std::string::npos);
    EXPECT_NE(run.log.find("add --> passed\n"), std::string::npos);
    EXPECT_NE(run.log.find("Finished 1 tests in "), std::string::npos);
}

TEST(ClSelftestProgram, AnUnknownNameRunsNothingAndFails)
{
    SelftestRun run = RunSelftest("nosuch");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Unknown test name 'nosuch' (-h lists the tests)\n"), std::string::npos)
        << run.err;
    // With no tests run the percentage has a zero divisor, and the summary must still print 0.00%.
    EXPECT_NE(run.log.find("Finished 0 tests in 0.0 seconds: 0 passed, 0 failed (0.00%)\n"),
              std::string::npos);
    EXPECT_EQ(run.metric, "");
}

TEST(ClSelftestProgram, RowsRunInTableOrder)
{
    // The names are given in reverse of their table order. The banner number counts the tests that
    // run, not table rows, so memcpy must get 00 and nop 01.
    SelftestRun run = RunSelftest("nop memcpy");
    EXPECT_EQ(run.status, 0);
    size_t memcpy = run.log.find("00******************************************************************************\nMemory Copy Kernel:");
    size_t nop = run.log.find("01******************************************************************************\nNOP Test:");
    ASSERT_NE(memcpy, std::string::npos);
    ASSERT_NE(nop, std::string::npos);
    EXPECT_LT(memcpy, nop);
}

TEST(ClSelftestProgram, WithoutADeviceTheCallIsReportedAndTheTestFails)
{
    SelftestRun run = RunSelftest("nop", "KSXOCL_NO_DEVICES=1");
    EXPECT_EQ(run.status, 1);
    // regex_match covers the whole of standard output, so exactly one report is allowed. The
    // source line number may be anything, and ffffffff is the error code -1 as 32 bits.
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex("nop:Init_NOP:[0-9]+: call to clGetDeviceIDs aborted with error "
                            "CL_DEVICE_NOT_FOUND \\(ffffffff\\)\n")))
        << run.out;
    EXPECT_NE(run.err.find("CL_ERROR_TEST: CL_DEVICE_NOT_FOUND\n"), std::string::npos);
    // An aborted call gets no "--> failed" line; the test shows up as failed only in the summary
    // and the exit status. The report of the call must stay out of both logs.
    EXPECT_EQ(run.err.find("--> failed"), std::string::npos);
    EXPECT_EQ(run.log.find("aborted with error"), std::string::npos);
    EXPECT_EQ(run.metric.find("aborted with error"), std::string::npos);
    EXPECT_NE(run.log.find(" seconds: 0 passed, 1 failed (0.00%)\n"), std::string::npos);
}

// Run on the test's directory before the program starts, to leave a file there under the name the
// binary test uses.
void PlantStaleBinary(const std::string &dir)
{
    FILE *file = std::fopen((dir + "/binary_0.bin").c_str(), "wb");
    std::fputs("stale", file);
    std::fclose(file);
}

TEST(ClSelftestProgram, BinaryFailsWhenNoBinaryWasWrittenAndLeavesAStaleFileAlone)
{
    // CL_SELFTEST_ZERO_SIZES is a string literal, joined to "LD_PRELOAD=" at compile time. With
    // the stale file in place, a test that merely looked for binary_0.bin would go on and try to
    // load it.
    SelftestRun run = RunSelftest("binary", "LD_PRELOAD=" CL_SELFTEST_ZERO_SIZES, PlantStaleBinary);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_search(
        run.log, std::regex("binary:Init_Binary:[0-9]+: unable to output binaries to file, "
                            "binary test cannot continue\nCL_ERROR_TEST: CL_OUT_OF_RESOURCES\n")))
        << run.log;
    EXPECT_EQ(run.log.find("Successfully loaded back"), std::string::npos);
    EXPECT_EQ(run.log.find("Wrote out"), std::string::npos);
    // The list is exact: the planted file is still there, and the only file the run added is the
    // log, with no metric file.
    EXPECT_EQ(run.files, (std::vector<std::string>{"binary_0.bin", CL_SELFTEST_LOG_FILE}));
}

void PlantBitmap(const std::string &dir)
{
    // 64 x 32 pixels of 24 bits, right after the 54 header bytes.
    unsigned char header[54] = {'B', 'M'};
    const int32_t width = 64, height = 32;
    const uint16_t bits = 24;
    std::memcpy(header + 18, &width, 4);
    std::memcpy(header + 22, &height, 4);
    std::memcpy(header + 28, &bits, 2);
    FILE *file = std::fopen((dir + "/source.bmp").c_str(), "wb");
    std::fwrite(header, 1, sizeof header, file);
    // 251 does not divide the row length of 192 bytes, so rows differ: the first starts at 0, the
    // second at 192 and the third at 384 - 251 = 133.
    for (int i = 0; i < width * height * 3; ++i)
        std::fputc(i % 251, file);
    std::fclose(file);
}

TEST(ClSelftestProgram, ConvolutionRunsOnSourceBmp)
{
    SelftestRun run = RunSelftest("convolution", "", PlantBitmap);
    EXPECT_EQ(run.status, 0) << run.log;
    // A pass alone proves little, since convolution also passes without a bitmap. The absence of
    // both fallback messages shows that the planted file was used.
    EXPECT_EQ(run.log.find("Failed to open"), std::string::npos);
    EXPECT_EQ(run.log.find("checkerboard"), std::string::npos);
    EXPECT_NE(run.log.find("convolution --> passed\n"), std::string::npos);
}

// The rows built so far, run once for the tests below.
class ClSelftestBuiltRows : public ::testing::Test {
protected:
    // The test framework calls this once before the first test of the suite, so the costly run is
    // shared. The tests must only read run_, or they would depend on their order.
    static void SetUpTestSuite() { run_ = new SelftestRun(RunSelftest(kBuiltRows)); }
    static void TearDownTestSuite()
    {
        delete run_;
        run_ = nullptr;
    }
    // Static because each test gets its own fixture object, while the result has to outlive them
    // all until TearDownTestSuite.
    static SelftestRun *run_;
};
SelftestRun *ClSelftestBuiltRows::run_ = nullptr;

TEST_F(ClSelftestBuiltRows, AllPassWithTheirKeyLines)
{
    const SelftestRun &run = *run_;
    EXPECT_EQ(run.status, 0) << run.log;
    // Exactly one match per name is required, so a row that ran twice fails as well. The order of
    // the names has no meaning here.
    for (const char *name :
         {"platform", "device", "bbox", "add", "binary", "errorlog", "nop", "memcpy",
          "memcpy_stride", "memread", "memread_stride", "memwrite", "memwrite_stride", "imgcpy",
          "transfer", "memcpy_workgroups", "memcpy_global_offsets", "convolution", "events",
          "atomics"})
        EXPECT_EQ(CountOccurrences(run.log, std::string("\n") + name + " --> passed\n"), 1u)
            << name;
    EXPECT_NE(run.log.find(" seconds: 20 passed, 0 failed (100.00%)\n"), std::string::npos);
    // No bitmap is planted for this run, so the image copy has to report the missing file, name
    // the checkerboard and start its first frame on consecutive lines.
    for (const char *line :
         {"Verify_Platform: CL_PLATFORM_VENDOR     Tessaline Technologies\n",
          "Verify_Device: Enumerating 1 devices\n",
          "Verify_Device: CL_DEVICE_TYPE       CL_DEVICE_TYPE_GPU\n",
          "Verify_Device: CL_DEVICE_VENDORI    Tessaline Technologies\n",
          "Verify_Add: Verification OK\n", "Verify_Binary: Binary file successfully executed kernel\n",
          "errorlog: Verified build log contained required error.\n",
          "Verify_Transfer: Data integrity OK\n",
          "  Objects:      100, # triangles per object:    15393, ",
          "Failed to open source.bmp for reading\nsource.bmp not used: running on a 256x256 "
          "checkerboard\nRunning image copy, frame 0\n",
          "Running Laplace Edge detection kernel, frame 4\n"})
        EXPECT_NE(run.log.find(line), std::string::npos) << line;
    EXPECT_EQ(run.log.find("Verification failure"), std::string::npos);
    // Failed calls are reported on standard output, so comparing all of it also proves that no
    // call failed, besides checking the text the rows print themselves.
    EXPECT_EQ(run.out, "Initialise 4096 elements.. \n 4096 elements checked \n"
                       "Kick 0: Running global atomic_add...\nKick 1: Running local atomic_add...\n"
                       "Kick 2: Running global atomic_and...\nKick 3: Running local atomic_and...\n"
                       "Kick 4: Running global atomic_xhg...\nKick 5: Running local atomic_xchg...\n");
    // The binary row has passed, yet no binary_0.bin may be left behind.
    EXPECT_EQ(run.files,
              (std::vector<std::string>{CL_SELFTEST_LOG_FILE, CL_SELFTEST_METRIC_FILE}));
    ExpectLogInStderr(run);
}

TEST_F(ClSelftestBuiltRows, MetricLogHasALinePerMeasurement)
{
    static const char *const types[] = {"uchar", "ushort", "uint", "uint2", "uint4", "uint8", "uint16"};
    const std::vector<std::string> lines = Lines(run_->metric);
    // The expected lines are built in the order the rows run: 1 for the bounding box, 6 * 7 = 42
    // for the memory rows, 1 for the image copy, 3 for the transfer and 4 for the work-groups, 51
    // in all.
    std::vector<std::pair<std::string, std::string>> expected = {{"Verify_BBoxKernel,speed,", "mS"}};
    for (const char *step : {"Verify_MemCopyKernel", "Verify_MemStrideCopyKernel",
                             "Verify_MemReadKernel", "Verify_MemStrideReadKernel",
                             "Verify_MemWriteKernel", "Verify_MemStrideWriteKernel"})
        for (const char *type : types)
            expected.push_back({std::string(step) + "," + type + ",", "MB/S"});
    expected.push_back({"Verify_ImgCopyKernel,AvgSpeed,", "MB/S"});
    for (const char *label : {"Upload", "Copy", "Download"})
        expected.push_back({std::string("Verify_Transfer,") + label + ",", "MB/S"});
    // These lines have an empty label, hence the two commas in a row.
    for (int k = 0; k < 4; ++k)
        expected.push_back({"Verify_MemcpyWorkgroup,,", "MB/S"});
    // This must stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(lines.size(), expected.size()) << run_->metric;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &head = expected[i].first;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
        EXPECT_TRUE(std::regex_match(lines[i].substr(head.size()),
                                     std::regex("[0-9]+\\.[0-9]{6}," + expected[i].second)))
            << lines[i];
    }
}

TEST_F(ClSelftestBuiltRows, FamilyRatesAreMegabytesOverDeviceTime)
{
    // The work-group size is optional but still takes group 4, so the time is group 5 and the rate
    // group 6 whether or not it is printed.
    std::regex line("BufferType: +([a-z0-9]+), Instances: +([0-9]+),.* ([0-9]+) MBs, "
                    "(Workgroup Size: [0-9]+, )?Time: +([0-9.]+)s, +([0-9.]+)MB/s");
    size_t count = 0;
    for (const std::string &text : Lines(run_->log)) {
        std::smatch m;
        if (!std::regex_search(text, m, line))
            continue;
        ++count;
        int mb = std::stoi(m[3]);
        double seconds = std::stod(m[5]), rate = std::stod(m[6]);
        EXPECT_TRUE(mb == 16 || mb == 64) << text;
        ASSERT_GT(seconds, 0.0) << text;
        // The time is printed rounded to a microsecond, so the device time behind the
        // rate lies within half a microsecond of it (and the rate is rounded too).
        double fastest = mb / (seconds - 0.5e-6), slowest = mb / (seconds + 0.5e-6);
        // For 16 MB in a printed 0.001000 s, the true time lies between 0.0009995 and 0.0010005 s,
        // so the rate may be anywhere from about 15992 to 16008 MB/s.
        EXPECT_GE(rate, slowest - 1e-6) << text;
        EXPECT_LE(rate, fastest + 1e-6) << text;
    }
    // Six memory rows times seven types. Without this count, a changed log format would match no
    // line and the test would pass with nothing checked.
    EXPECT_EQ(count, 42u);
}

TEST_F(ClSelftestBuiltRows, TransferTableAndAverages)
{
    // Whole megabytes of 64 / (16 - round), rounded down: round 4 gives 64 / 12 = 5 and round 13
    // gives 64 / 3 = 21.
    const int sizes[16] = {4, 4, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 16, 21, 32, 64};
    const char *kinds[3] = {"Upload", "Copy", "Download"};
    std::regex line("^Verify_Transfer: (Upload|Copy|Download) +\\| +([0-9]+) \\| ([0-9a-f]{7}) \\| "
                    " *([0-9.]+) \\| +([0-9.]+) $");
    double sums[3] = {0, 0, 0};
    int row = 0;
    for (const std::string &text : Lines(run_->log)) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        int round = row / 3, kind = row % 3;
        ++row;
        ASSERT_LT(round, 16);
        EXPECT_EQ(m[1].str(), kinds[kind]);
        EXPECT_EQ(std::stoi(m[2]), sizes[round]);
        unsigned long offset = std::stoul(m[3], nullptr, 16);
        // The offset is hexadecimal and the size is in exact bytes, not the rounded megabytes:
        // round 0 moves 4194304 bytes and must end within the 64 MB buffer. Round 15 moves the
        // whole buffer, which leaves 0 as the only offset.
        EXPECT_LE(offset + 67108864ul / (16 - round), 67108864ul) << text;
        if (round == 15) {
            EXPECT_EQ(offset, 0u);
        }
        double seconds = std::stod(m[4]), rate = std::stod(m[5]);
        // Microseconds, never 0: the rate is megabytes over the printed seconds, which
        // are rounded to a microsecond.
        ASSERT_GE(seconds, 0.000001) << text;
        // The rate is based on the rounded-down megabytes in sizes. The check on seconds above
        // keeps the divisor below at 0.5e-6 or more, and the slack of 0.006 absorbs the rounding
        // of the printed rate.
        EXPECT_GE(rate, sizes[round] / (seconds + 0.5e-6) - 0.006) << text;
        EXPECT_LE(rate, sizes[round] / (seconds - 0.5e-6) + 0.006) << text;
        sums[kind] += rate;
    }
    // 16 rounds of three lines; fewer would mean that some lines did not match the pattern and
    // went unchecked.
    EXPECT_EQ(row, 48);
    const char *averages[3] = {"upload", "copy", "download"};
    for (int kind = 0; kind < 3; ++kind) {
        std::smatch m;
        std::regex average(std::string("Verify_Transfer: Average ") + averages[kind] +
                           " speed ([0-9.]+) MB/s\n");
        ASSERT_TRUE(std::regex_search(run_->log, m, average)) << averages[kind];
        // The average is the mean of the 16 rates, not total megabytes over total time, so a small
        // transfer weighs as much as a large one. The sums come from printed, rounded rates, hence
        // the tolerance.
        EXPECT_NEAR(std::stod(m[1]), sums[kind] / 16, 0.01) << averages[kind];
        EXPECT_EQ(std::isinf(std::stod(m[1])), false);
    }
}

} // namespace
