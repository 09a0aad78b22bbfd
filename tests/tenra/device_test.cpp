// The parts of the C interface that touch a real OpenCL device: the context's device
// reference and buffers left to their owner by binding descriptors.
#include <gtest/gtest.h>

#include <vector>

#include "ksxtenra.h"

namespace {

// Fixture giving each test one OpenCL device and a context made for it, released again in
// TearDown.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cl_platform_id platform = nullptr;
        cl_uint count = 0;
        // The asserts leave SetUp at the first failure, so a machine without a platform fails here
        // instead of passing a null platform on.
        ASSERT_EQ(clGetPlatformIDs(1, &platform, &count), CL_SUCCESS);
        ASSERT_GT(count, 0u);
        ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, &count), CL_SUCCESS);
        cl_int rc = CL_SUCCESS;
        context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &rc);
        ASSERT_EQ(rc, CL_SUCCESS);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has failed, when the context may still be null.
        if (context_)
            clReleaseContext(context_);
    }

    static cl_uint RefCount(cl_device_id device)
    {
        cl_uint refs = 0;
        // ASSERT_EQ needs a void function, so a failed query is recorded by EXPECT_EQ and 0 is
        // returned.
        EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_REFERENCE_COUNT, sizeof refs, &refs, nullptr), CL_SUCCESS);
        return refs;
    }

    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
};

TEST_F(DeviceTest, ContextHoldsOneDeviceReference)
{
    int status = 12345;
    ksxtenraContext *ctx = ksxtenraContextCreate(context_, device_, 0, &status);
    ASSERT_NE(ctx, nullptr);
    // A successful create leaves the caller's status alone, so the arbitrary start value must
    // survive.
    EXPECT_EQ(status, 12345);
    EXPECT_EQ(ctx->clContext, context_);
    EXPECT_EQ(ctx->clDevice, device_);
    EXPECT_EQ(ksxtenraContextDestroy(ctx), 0);

    // A root device is not reference counted; a sub-device shows the reference.
    cl_uint units = 0;
    ASSERT_EQ(clGetDeviceInfo(device_, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr), CL_SUCCESS);
    // Asks for a single sub-device with one compute unit, hence the demand for at least two units
    // below.
    const cl_device_partition_property props[] = {CL_DEVICE_PARTITION_BY_COUNTS, 1,
                                                  CL_DEVICE_PARTITION_BY_COUNTS_LIST_END, 0};
    cl_device_id sub = nullptr;
    cl_uint made = 0;
    if (units < 2 || clCreateSubDevices(device_, props, 1, &sub, &made) != CL_SUCCESS || made == 0)
        GTEST_SKIP() << "device cannot be partitioned; reference not observable";
    cl_uint before = RefCount(sub);
    ctx = ksxtenraContextCreate(context_, sub, 0, &status);
    ASSERT_NE(ctx, nullptr);
    // The context takes one reference and gives it back on destroy: a sub-device starting at 1
    // goes to 2 and returns to 1.
    EXPECT_EQ(RefCount(sub), before + 1);
    EXPECT_EQ(ksxtenraContextDestroy(ctx), 0);
    EXPECT_EQ(RefCount(sub), before);
    clReleaseDevice(sub);
}

TEST_F(DeviceTest, DestroyingBindingLeavesBuffers)
{
    cl_int rc = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &rc);
    ASSERT_EQ(rc, CL_SUCCESS);
    // One dimension of 16 floats is 64 bytes, the size of the buffer.
    ksxtenraDescriptor d = {1, KSXTENRA_TYPE_F32, {16}};
    ksxtenraTensor *input = ksxtenraInputCreate(&d, nullptr);
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(ksxtenraBindingAdd(binding, input, buffer), 0);
    EXPECT_EQ(ksxtenraBindingDescriptorDestroy(binding), 0);

    cl_uint refs = 0;
    EXPECT_EQ(clGetMemObjectInfo(buffer, CL_MEM_REFERENCE_COUNT, sizeof refs, &refs, nullptr), CL_SUCCESS);
    // Only the reference from clCreateBuffer is left, so adding and destroying the binding changed
    // nothing on balance and the release below is still the owner's to make.
    EXPECT_EQ(refs, 1u);
    EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
    ksxtenraInputDestroy(input);
}

} // namespace
