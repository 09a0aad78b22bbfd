// The long rows run by the program: the arithmetic-throughput rows (what they log and
// their counts against the host's product of instances, width and operations) and the
// conversions. halfvec, the longest, runs at a small size in HalfvecProgramTest.cpp.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "SelftestRun.h"

using namespace cl_selftest_test;

namespace {

// 65536 instances x width x operations per instance, for the Div and Div fast kernels.
TEST(ClSelftestArith, IntmodCountsAndLogsEveryWidth)
{
    SelftestRun run = RunSelftest("intmod");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("intmod --> passed\n"), std::string::npos);
    // The order must match the widths: entry w - 1 names the type with w components, so both the
    // log line and the metric heads of one pass belong to the same width.
    const char *types[] = {"uint", "uint2", "uint3", "uint4"};
    std::string metric;
    for (int w = 1; w <= 4; ++w) {
        const std::string type = types[w - 1];
        // The ull suffix makes the product 64-bit. Width 3 gives 65536 x 3 x 23204 = 4562092032,
        // already past what 32 bits hold.
        const std::string count =
            "Verify_IntMod: Integer operations " + std::to_string(65536ull * w * 23204) + "\n";
        // Both kernels of a width do the same number of operations, so the same line appears twice
        // per width.
        EXPECT_EQ(CountOccurrences(run.log, count), 2u) << count;
        EXPECT_NE(run.log.find("Running Div kernel Fast for " + type + "...\n"), std::string::npos);
        metric += "Verify_IntMod," + type + "Div,|Verify_IntMod," + type + "Div fast,|";
    }
    std::string heads;
    for (const std::string &line : Lines(run.metric)) {
        // Keeps each line up to and including its second comma, so the measured rate drops out:
        // "Verify_IntMod,uintDiv,1.500000,GIOP/S" becomes "Verify_IntMod,uintDiv,". A line without
        // a second comma yields an empty head, because npos + 1 is 0, and then fails the
        // comparison below.
        heads += line.substr(0, line.find(',', line.find(',') + 1) + 1) + "|";
        EXPECT_TRUE(std::regex_search(line, std::regex(",[0-9]+\\.[0-9]{6},GIOP/S$"))) << line;
    }
    // One comparison of the joined heads covers the number of metric lines, their names and their
    // order: Div before Div fast, widths rising.
    EXPECT_EQ(heads, metric);
}

TEST(ClSelftestArith, FloatChainLogsItsSuffixAndTheWholeTime)
{
    SelftestRun run = RunSelftest("float_chain");
    EXPECT_EQ(run.status, 0) << run.log;
    EXPECT_NE(run.log.find("Compute_Float_Chain: Online compilation test with 524288 instances, "
                           "each with 300 iterations\n"),
              std::string::npos);
    // 524288 x 29406 = 15417212928, which again needs the 64-bit product.
    EXPECT_NE(run.log.find("Verify_Float: Floating point operations " +
                           std::to_string(524288ull * 29406) + "\n"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(
        run.log, std::regex("---------------\nVerify_Float: All tests time +[0-9.]+s\n"
                            "---------------\n")));
    const std::vector<std::string> lines = Lines(run.metric);
    // Fatal on a mismatch, since the loop below indexes four lines.
    ASSERT_EQ(lines.size(), 4u) << run.metric;
    const char *labels[] = {"Float Add", "Float Mul", "Float Mad", "Float Div"};
    // regex_match has to consume the whole line, so the suffix must follow the label with no comma
    // between them, as in "Float AddCHAIN", and nothing may trail the unit.
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::regex_match(lines[k], std::regex(std::string("Verify_Float,") + labels[k] +
                                                          "CHAIN,[0-9]+\\.[0-9]{6},GFLOP/S")))
            << lines[k];
}

TEST(ClSelftestConversions, All78KicksRunInOrderAndPass)
{
    SelftestRun run = RunSelftest("conversions");
    EXPECT_EQ(run.status, 0) << run.log;
    // The kick lines are read from the run's output, while the pass line at the end is looked for
    // in its log.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 78u) << run.out;
    // rfind with position 0 is a prefix test. The colon after the number keeps "Kick 1" from
    // matching "Kick 10".
    for (size_t k = 0; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind("Kick " + std::to_string(k) + ": Running ", 0), 0u) << lines[k];
    // The samples sit where the sequence changes: the direction at 6, the vector width at 12, and
    // at 72 the integer pairs, whose lines name no convert function.
    EXPECT_EQ(lines[0], "Kick 0: Running float -> uint (convert_uint_sat_rtz)...");
    EXPECT_EQ(lines[6], "Kick 6: Running uint -> float (convert_float_rtz)...");
    EXPECT_EQ(lines[12], "Kick 12: Running float4 -> uint4 (convert_uint4_sat_rtz)...");
    EXPECT_EQ(lines[71], "Kick 71: Running float4 -> char4 (convert_char4_sat_rtn)...");
    EXPECT_EQ(lines[72], "Kick 72: Running int -> uint...");
    EXPECT_EQ(lines[77], "Kick 77: Running short -> ushort...");
    EXPECT_NE(run.log.find("conversions --> passed\n"), std::string::npos);
}

} // namespace
