// Allocation failures: every allocating call reports CL_OUT_OF_HOST_MEMORY, returns
// none and leaves nothing allocated (the sanitizer build checks for leaks).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ksxtenra.h"
#include "tensor_records.h"
#include "test_hooks.h"

namespace {

// Arms a switch that makes a chosen later allocation fail, then checks that the library call under
// test returns null with status -6 (CL_OUT_OF_HOST_MEMORY). A count of 0 fails the next
// allocation, a larger count lets that many through first, and -1 disarms the switch. A failure
// stays pending until an allocation uses it up, so the order of arming and calling decides what a
// test proves. A -30 while armed means that the call gave up before allocating. The fixture
// supplies an image and a filter tensor to the tests and disarms the switch afterwards.
struct AllocRow {
    const char *name;
    std::function<ksxtenraTensor *(ksxtenraTensor *a, ksxtenraTensor *b, int *status)> call;
};

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shapes suit the strictest rows: both tensors have 4 channels and the 3x3 filter fits
        // the 6x6 image, so the convolution gets past its checks and reaches its allocation.
        ksxtenraDescriptor d4 = Desc(KSXTENRA_TYPE_F32, {1, 4, 6, 6});
        image_ = ksxtenraInputCreate(&d4, nullptr);
        ksxtenraDescriptor f = Desc(KSXTENRA_TYPE_F32, {2, 4, 3, 3});
        filter_ = ksxtenraInputCreate(&f, nullptr);
        ASSERT_NE(image_, nullptr);
        ASSERT_NE(filter_, nullptr);
    }
    void TearDown() override
    {
        // Disarm first, because a failure still pending here would otherwise hit an allocation in
        // the next test's SetUp.
        ksxtenraTestFailAllocation(-1);
        ksxtenraInputDestroy(image_);
        ksxtenraInputDestroy(filter_);
    }
    ksxtenraTensor *image_ = nullptr;
    ksxtenraTensor *filter_ = nullptr;
};

TEST_F(AllocationFailure, EveryCreator)
{
    // These arrays are static so that the captureless lambdas below can name them. The data holds
    // 4 * 36 floats, the exact size of the [1,4,6,6] image.
    static const float data[4 * 36] = {};
    static const uint64_t start[] = {0, 0, 0, 0}, end[] = {0, 1, 2, 3}, step[] = {1, 1, 1, 1};
    static const uint32_t window[] = {1, 1, 2, 2}, one[] = {1, 1, 1, 1}, zero[] = {0, 0, 0, 0};
    static const int32_t perm[] = {0, 1, 3, 2};
    // The arguments of a new row must be valid, since the second call in the loop has to succeed
    // with them.
    const AllocRow rows[] = {
        {"input", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraInputCreate(&a->desc, s); }},
        {"from input", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraTensorFromInput(a, s); }},
        {"fixed",
         [](ksxtenraTensor *a, ksxtenraTensor *, int *s) {
             return ksxtenraFixedTensorCreate(&a->desc, sizeof data, data, s);
         }},
        {"sub-tensor", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraSubTensor(a, start, end, step, s); }},
        {"join", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraJoinTensor(a, a, 1, 0, 0, s); }},
        {"broadcast", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraTensorBroadcast(a, 0, 3, s); }},
        {"reshape", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraTensorReshape(a, &a->desc, s); }},
        {"cast", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraTensorCast(a, KSXTENRA_TYPE_F16, s); }},
        {"transpose", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraTensorTranspose(a, perm, s); }},
        {"unary", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraNodeAddUnary(a, 0, s); }},
        {"binary", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraNodeAddBinary(a, a, 0, s); }},
        {"pooling",
         [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraNodeAddPooling(a, window, one, zero, 1, s); }},
        {"convolution",
         [](ksxtenraTensor *a, ksxtenraTensor *b, int *s) { return ksxtenraNodeAddConvolution2d(a, b, one, one, s); }},
        {"LRN", [](ksxtenraTensor *a, ksxtenraTensor *, int *s) { return ksxtenraNodeAddLRN(a, 0, 3, 1, 1, s); }},
    };
    for (const AllocRow &row : rows) {
        int status = 0;
        ksxtenraTestFailAllocation(0);
        EXPECT_EQ(row.call(image_, filter_, &status), nullptr) << row.name;
        EXPECT_EQ(status, -6) << row.name;
        // The switch fails one allocation only: the same call then succeeds.
        ksxtenraTensor *made = row.call(image_, filter_, &status);
        EXPECT_NE(made, nullptr) << row.name;
        EXPECT_EQ(status, 0) << row.name;
        ksxtenraTensorDestroy(made);
    }
}

TEST_F(AllocationFailure, SubTensorAllocatesBeforeCheckingRanges)
{
    // Start 9 lies outside the last extent of 6. The armed call still reports -6, which shows that
    // the record is allocated before the ranges are looked at.
    const uint64_t start[] = {0, 0, 0, 9}, end[] = {0, 0, 0, 9}, step[] = {1, 1, 1, 1};
    int status = 0;
    ksxtenraTestFailAllocation(0);
    EXPECT_EQ(ksxtenraSubTensor(image_, start, end, step, &status), nullptr);
    EXPECT_EQ(status, -6);
    EXPECT_EQ(ksxtenraSubTensor(image_, start, end, step, &status), nullptr);
    EXPECT_EQ(status, -30) << "the half-built record is freed (leak check)";
}

TEST_F(AllocationFailure, ChecksComeBeforeAllocation)
{
    int status = 0;
    ksxtenraTestFailAllocation(0);
    // Region 1 is refused with -30 before any allocation, so the failure armed above is still
    // waiting for the unary call that follows.
    EXPECT_EQ(ksxtenraNodeAddLRN(image_, 1, 3, 1, 1, &status), nullptr);
    EXPECT_EQ(status, -30);
    // The armed failure was not consumed by the rejected call.
    EXPECT_EQ(ksxtenraNodeAddUnary(image_, 0, &status), nullptr);
    EXPECT_EQ(status, -6);
}

TEST_F(AllocationFailure, Context)
{
    int status = 0;
    ksxtenraTestFailAllocation(0);
    EXPECT_EQ(ksxtenraContextCreate(nullptr, nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, -6);
}

TEST_F(AllocationFailure, BindingDescriptorAndMap)
{
    int status = 0;
    ksxtenraTestFailAllocation(0);
    EXPECT_EQ(ksxtenraBindingDescriptorCreate(&status), nullptr);
    EXPECT_EQ(status, -6);

    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
    ASSERT_NE(binding, nullptr);
    // No OpenCL buffers stand behind these handles. They only need to differ, so that the lookup
    // can tell which one is bound.
    cl_mem first = reinterpret_cast<cl_mem>(0x10), second = reinterpret_cast<cl_mem>(0x20);
    ASSERT_EQ(ksxtenraBindingAdd(binding, image_, first), 0);

    // A new entry that cannot be allocated leaves the map as it was.
    ksxtenraTestFailAllocation(0);
    EXPECT_EQ(ksxtenraBindingAdd(binding, filter_, first), -6);
    EXPECT_EQ(binding->count, 1);
    EXPECT_EQ(ksxtenraPtrMapFind(binding, filter_), nullptr);

    // Rebinding needs no allocation.
    ksxtenraTestFailAllocation(0);
    // Success with a failure armed proves that the existing entry was overwritten in place. The
    // failure is then still pending, hence the disarming below.
    EXPECT_EQ(ksxtenraBindingAdd(binding, image_, second), 0);
    EXPECT_EQ(*ksxtenraPtrMapFind(binding, image_), second);
    ksxtenraTestFailAllocation(-1);

    // The map's own insert reports the failure as "not inserted".
    ksxtenraTestFailAllocation(0);
    // The insert returns 0 where ksxtenraBindingAdd returned -6. The retry returns 1 because the
    // first attempt used up the failure.
    EXPECT_EQ(ksxtenraPtrMapInsert(binding, filter_, first), 0);
    EXPECT_EQ(binding->count, 1);
    EXPECT_EQ(ksxtenraPtrMapInsert(binding, filter_, first), 1);
    EXPECT_EQ(binding->count, 2);
    ksxtenraBindingDescriptorDestroy(binding);
}

TEST_F(AllocationFailure, SkipCountsAllocations)
{
    // Fail the third allocation from now: two records succeed, the third fails.
    int status = 0;
    ksxtenraTestFailAllocation(2);
    ksxtenraTensor *a = ksxtenraNodeAddUnary(image_, 0, &status);
    ksxtenraTensor *b = ksxtenraNodeAddUnary(image_, 0, &status);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(ksxtenraNodeAddUnary(image_, 0, &status), nullptr);
    EXPECT_EQ(status, -6);
    ksxtenraTensorDestroy(a);
    ksxtenraTensorDestroy(b);
}

} // namespace
