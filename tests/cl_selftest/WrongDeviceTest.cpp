// cl_selftest in front of a wrong device (launches that never run, offsets ignored, every
// call reporting success): each row that depends on the wrong part must fail.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "SelftestRun.h"

using namespace cl_selftest_test;

namespace {

const std::string kPreload = std::string("LD_PRELOAD=") + CL_SELFTEST_WRONG_DEVICE;

std::set<std::string> PassedRows(const std::string &log)
{
    std::set<std::string> rows;
    std::regex passed("\n([a-z_]+) --> passed\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), passed);
         it != std::sregex_iterator(); ++it)
        rows.insert((*it)[1]);
    return rows;
}

TEST(ClSelftestWrongDevice, WithEveryLaunchDroppedOnlyRowsWithoutKernelsPass)
{
    SelftestRun run = RunSelftest("", kPreload + " WRONG_DEVICE_DROP=all");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(PassedRows(run.log),
              (std::set<std::string>{"platform", "device", "errorlog", "transfer"}))
        << run.log;
    EXPECT_NE(run.log.find("Finished 31 tests in "), std::string::npos);
}

struct PartialDrop {
    const char *row;
    const char *kernel;
    const char *drop;
    const char *lastKick;  // the kick at which the row must stop, or empty
    const char *logLine;   // what the failure logs
};

TEST(ClSelftestWrongDevice, ALaterLaunchThatNeverRunsFailsItsRow)
{
    const PartialDrop drops[] = {
        // Only the first of the 78 conversions runs.
        {"conversions", "ConversionTest", "1-", "Kick 1: Running float -> int (convert_int_sat_rtz)",
         "TestConvertFloatToX: Verification failure at 0, expected ffffffff got "},
        // Kick 1 (the first local atomic_add) and kick 5 (the last local atomic_xchg).
        {"atomics", "LocalAtomicTest", "0", "Kick 1: Running local atomic_add",
         "Verify_Atomics: Verification failure: Value 0 is not in output buffer.\n"},
        {"atomics", "LocalAtomicTest", "2", "Kick 5: Running local atomic_xchg",
         "Verify_Atomics: Verification failure: "},
        // Only the first image copy of each pair runs (each pair launches 2016 copies).
        {"imgcpy", "ImageCopy", "1-2015,2017-", "", "ImgCpy_RunImgCpy: Verification failure at "},
    };
    for (const PartialDrop &drop : drops) {
        SCOPED_TRACE(std::string(drop.row) + " " + drop.kernel + " " + drop.drop);
        SelftestRun run = RunSelftest(drop.row, kPreload + " WRONG_DEVICE_KERNEL=" + drop.kernel +
                                                    " WRONG_DEVICE_DROP=" + drop.drop);
        EXPECT_EQ(run.status, 1) << run.log;
        EXPECT_NE(run.log.find(std::string(drop.row) + " --> failed"), std::string::npos)
            << run.log;
        EXPECT_NE(run.log.find(drop.logLine), std::string::npos) << run.log;
        if (*drop.lastKick) {
            std::string last = drop.lastKick;
            ASSERT_NE(run.out.find(last), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("Kick", run.out.find(last) + last.size()), std::string::npos)
                << run.out;
        }
    }
}

TEST(ClSelftestWrongDevice, TransferFailsOnADeviceThatIgnoresOffsets)
{
    SelftestRun run = RunSelftest("transfer", kPreload + " WRONG_DEVICE_OFFSETS=ignore");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.log.find("Verify_Transfer: Data integrity NOT ok "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("transfer --> failed with error: unknown\n"), std::string::npos);
}

} // namespace
