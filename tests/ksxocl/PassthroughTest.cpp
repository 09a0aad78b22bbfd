// Programs other than the package's kernel modules reach the runtime untouched.
#include "ClSession.h"

#include <gtest/gtest.h>

using namespace ksxocl_test;

namespace {

// Checks that a plain OpenCL C kernel gives a + b both when built from source and when rebuilt
// from the binary the runtime hands back, and that a source that does not compile fails with its
// diagnostics in the log. SetUp stops a test whose session could not be opened. Programs come from
// the session as a Built, whose status and log are checked before the program is used. runAddition
// only borrows the program it is given, so each test releases its own.
const char kAddition[] =
    "__kernel void AdditionKernel(__global int* a, __global int* b)\n{\n"
    "\tint ith = get_global_id(0);\n\ta[ith] = a[ith] + b[ith];\n}";
const char kFaulty[] =
    "__kernel void AdditionKernel(__global int* a, __global int* b)\n{\n"
    "\tundeclared identifier\n}";

class PassthroughTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // Runs AdditionKernel of `program` on 4096 items and checks a + b.
  void runAddition(cl_program program) {
    const size_t n = 4096;
    std::vector<int> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      // The subtraction wraps in size_t while i is below 143, and the cast brings it back to the
      // negative value: item 0 gives -1000. The largest sum, 27665 + 16769025, still fits an int.
      a[i] = static_cast<int>(i * 7 - 1000);
      b[i] = static_cast<int>(i * i);
    }
    cl_mem bufferA = cl.buffer(a), bufferB = cl.buffer(b);
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(program, "AdditionKernel", &status);
    // A failed ASSERT leaves only this helper, so the calling test still goes on to release its
    // program.
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(setBufferArgs(kernel, {bufferA, bufferB}), CL_SUCCESS);
    size_t global = n;
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, nullptr, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    // The kernel adds in place, so the sum is in its first argument; the host vectors still hold
    // the inputs to compare with.
    std::vector<int> sum = cl.read<int>(bufferA, n);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(sum[i], a[i] + b[i]) << i;
    clReleaseKernel(kernel);
    clReleaseMemObject(bufferA);
    clReleaseMemObject(bufferB);
  }

  ClSession cl;
};

TEST_F(PassthroughTest, OpenCLCSourceBuildsAndRuns) {
  Built built = cl.buildSource(kAddition, "");
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  runAddition(built.program);
  clReleaseProgram(built.program);
}

TEST_F(PassthroughTest, FaultySourceReportsTheCompilersLog) {
  Built built = cl.buildSource(kFaulty, "");
  EXPECT_EQ(built.buildStatus, CL_BUILD_PROGRAM_FAILURE);
  // The words are looked up one by one, so the test does not depend on the exact wording of the
  // message.
  for (const char *word : {"error", "undeclared", "identifier"})
    EXPECT_NE(built.log.find(word), std::string::npos) << word << " in " << built.log;
  clReleaseProgram(built.program);
}

// The runtime's own program binaries go back in as they came out.
TEST_F(PassthroughTest, RuntimeBinaryRoundTrips) {
  Built built = cl.buildSource(kAddition, "");
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  size_t size = 0;
  ASSERT_EQ(clGetProgramInfo(built.program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size,
                             nullptr),
            CL_SUCCESS);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> binary(size);
  // CL_PROGRAM_BINARIES fills an array of pointers, one per device. With one device that is the
  // address of this pointer, and the size passed is the pointer's, not the binary's.
  unsigned char *destination = binary.data();
  ASSERT_EQ(clGetProgramInfo(built.program, CL_PROGRAM_BINARIES, sizeof(destination),
                             &destination, nullptr),
            CL_SUCCESS);
  clReleaseProgram(built.program);

  Built reloaded = cl.buildBinary(binary, "");
  ASSERT_EQ(reloaded.createStatus, CL_SUCCESS);
  ASSERT_EQ(reloaded.buildStatus, CL_SUCCESS) << reloaded.log;
  runAddition(reloaded.program);
  clReleaseProgram(reloaded.program);
}

}  // namespace
