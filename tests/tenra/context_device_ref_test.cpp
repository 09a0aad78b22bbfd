// The context's device reference, without a device: this program defines its own
// clRetainDevice and clReleaseDevice, which the library's calls bind to, so that a
// failing retain can be shown (no real runtime refuses one on demand).
#include <gtest/gtest.h>

#include "ksxtenra.h"
#include "test_hooks.h"

namespace {

const cl_device_id kGoodDevice = reinterpret_cast<cl_device_id>(0x1000);
const cl_device_id kRefusingDevice = reinterpret_cast<cl_device_id>(0x2000);
constexpr cl_int kRefusal = CL_INVALID_DEVICE;

int retains = 0;
int releases = 0;

} // namespace

extern "C" cl_int CL_API_CALL clRetainDevice(cl_device_id device)
{
    if (device == kRefusingDevice)
        return kRefusal;
    retains++;
    return CL_SUCCESS;
}

extern "C" cl_int CL_API_CALL clReleaseDevice(cl_device_id)
{
    releases++;
    return CL_SUCCESS;
}

namespace {

class ContextDeviceReference : public ::testing::Test {
protected:
    void SetUp() override { retains = releases = 0; }
    void TearDown() override { ksxtenraTestFailAllocation(-1); }
};

TEST_F(ContextDeviceReference, OneReferenceFromCreateToDestroy)
{
    int status = 12345;
    ksxtenraContext *ctx = ksxtenraContextCreate(nullptr, kGoodDevice, 0, &status);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(status, 12345);
    EXPECT_EQ(retains, 1);
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(ksxtenraContextDestroy(ctx), 0);
    EXPECT_EQ(releases, 1);

    // No device: no reference is taken or dropped.
    ctx = ksxtenraContextCreate(nullptr, nullptr, 0, &status);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ksxtenraContextDestroy(ctx), 0);
    EXPECT_EQ(retains, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(ContextDeviceReference, RefusedRetainFreesTheRecordAndPassesTheCodeOn)
{
    int status = 0;
    EXPECT_EQ(ksxtenraContextCreate(nullptr, kRefusingDevice, 0, &status), nullptr);
    EXPECT_EQ(status, kRefusal); // the record is freed: the sanitizer build checks leaks
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(ksxtenraContextCreate(nullptr, kRefusingDevice, 0, nullptr), nullptr);
}

TEST_F(ContextDeviceReference, AllocationFailureTakesNoReference)
{
    int status = 0;
    ksxtenraTestFailAllocation(0);
    EXPECT_EQ(ksxtenraContextCreate(nullptr, kGoodDevice, 0, &status), nullptr);
    EXPECT_EQ(status, CL_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(retains, 0);
    EXPECT_EQ(releases, 0);
}

} // namespace
