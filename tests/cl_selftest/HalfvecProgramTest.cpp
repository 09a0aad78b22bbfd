// halfvec's programs on the device, at a small size: every width's source builds with
// the row's options and each of its five kernels stores, in every component, the value
// the host computes from the same statements. (The row itself, at its fixed sizes, runs
// in the whole-table run.)
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "arith_kernels.h"
#include "arith_reference.h"

namespace {

TEST(HalfvecPrograms, EveryWidthBuildsAndEveryKernelStoresTheHostsResult)
{
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_command_queue queue = clCreateCommandQueueWithProperties(context, device, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);

    const ArithMember &member = ArithMembers[ARITH_HALFVEC];
    // The kernels read FLOAT vectors at the local id and at elements 1 to 4.
    std::vector<float> input(16 * 16);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(1 + i % 4);
    cl_mem in = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                               input.size() * sizeof(float), input.data(), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    for (int v = 0; member.typeNames[v]; ++v) {
        const int width = member.widths[v];
        SCOPED_TRACE(member.typeNames[v]);
        char *text = ArithProgramSource(&member, v);
        ASSERT_NE(text, nullptr);
        const char *source = text;
        cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
        free(text);
        ASSERT_EQ(status, CL_SUCCESS);
        status = clBuildProgram(program, 1, &device, member.options, nullptr, nullptr);
        if (status != CL_SUCCESS) {
            char log[16384] = "";
            clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof log, log, nullptr);
            FAIL() << "build failed with " << status << ":\n" << log;
        }
        for (int k = 0; k < member.kernelCount; ++k) {
            SCOPED_TRACE(member.kernels[k].function);
            cl_kernel kernel = clCreateKernel(program, member.kernels[k].function, &status);
            ASSERT_EQ(status, CL_SUCCESS);
            ArithExpected expected;
            ASSERT_EQ(ArithHostResult(&member, v, k, &expected), 0);
            ASSERT_EQ(expected.width, width);
            // Pre-filled with the host result, every bit inverted: no component matches
            // unless the kernel stored it.
            std::vector<unsigned char> element(ArithElementBytes(&expected));
            ArithFillElement(&expected, element.data());
            cl_mem out = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                        element.size(), element.data(), &status);
            ASSERT_EQ(status, CL_SUCCESS);
            ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof in, &in), CL_SUCCESS);
            ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof out, &out), CL_SUCCESS);
            size_t global = 16;
            ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0,
                                             nullptr, nullptr),
                      CL_SUCCESS);
            ASSERT_EQ(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, element.size(),
                                          element.data(), 0, nullptr, nullptr),
                      CL_SUCCESS);
            for (int lane = 0; lane < width; ++lane)
                EXPECT_TRUE(ArithComponentMatches(&expected, element.data(), lane))
                    << "lane " << lane << ": got "
                    << ArithDeviceReal(&expected, element.data(), lane) << ", expected "
                    << (expected.undefined[lane] ? std::string("a uchar")
                                                 : std::to_string(expected.reals[lane]));
            clReleaseMemObject(out);
            clReleaseKernel(kernel);
        }
        clReleaseProgram(program);
    }
    clReleaseMemObject(in);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
}

} // namespace
