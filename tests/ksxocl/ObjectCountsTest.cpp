// The test seam's object counts: creations and retains against releases, per type.
#include "ClSession.h"
#include "ksxocl_testing.h"

#include <gtest/gtest.h>

using namespace ksxocl_test;

// Found by argument lookup, so beside the type in the global namespace.
static bool operator==(const ksxocl_count_pair &a, const ksxocl_count_pair &b) {
  // Both halves of the pair must match, so a missing release fails the test just as a missing
  // creation does.
  return a.created == b.created && a.released == b.released;
}

// googletest picks this up for failure messages; without it a mismatch would be shown as raw bytes
// instead of the two numbers.
static void PrintTo(const ksxocl_count_pair &pair, std::ostream *out) {
  *out << "{created " << pair.created << ", released " << pair.released << "}";
}

namespace {

const char kCopy[] =
    "__kernel void MemoryCopy(__global unsigned int* a, __global unsigned int* b)\n{\n"
    "\tint ith = get_global_id(0);\n\ta[ith] = b[ith];\n}";

TEST(ObjectCountsTest, EveryKindIsCountedOnCreateRetainAndRelease) {
  // The expectations below are exact totals, so anything counted earlier must be cleared first.
  // This comes before the session, whose own context and queue are part of the totals.
  ksxocl_reset_object_counts();
  ksxocl_object_counts counts;
  {
    ClSession cl;  // one context, one queue
    ASSERT_TRUE(cl.ok());
    Built built = cl.buildSource(kCopy, "");
    ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_mem a = cl.buffer(std::vector<unsigned>(64, 0));
    cl_mem b = cl.buffer(std::vector<unsigned>(64, 5));
    cl_kernel kernel = nullptr;
    cl_uint made = 0;
    // Room for one handle is enough because the source holds a single kernel.
    ASSERT_EQ(clCreateKernelsInProgram(built.program, 1, &kernel, &made), CL_SUCCESS);
    ASSERT_EQ(setBufferArgs(kernel, {a, b}), CL_SUCCESS);
    size_t global = 64;
    cl_event launched = nullptr, noEvent = nullptr;
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, nullptr, 0,
                                     nullptr, &launched),
              CL_SUCCESS);
    // A launch without an event, and a copy handing one back.
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, nullptr, 0,
                                     nullptr, nullptr),
              CL_SUCCESS);
    // The size is in bytes, so this copies 16 of the 64 words. Despite its name, noEvent receives
    // an event here and needs its own release below.
    ASSERT_EQ(clEnqueueCopyBuffer(cl.queue, b, a, 0, 0, 64, 0, nullptr, &noEvent), CL_SUCCESS);
    ASSERT_EQ(clFinish(cl.queue), CL_SUCCESS);

    // Retains count as creations.
    ASSERT_EQ(clRetainMemObject(a), CL_SUCCESS);
    ASSERT_EQ(clRetainKernel(kernel), CL_SUCCESS);
    ASSERT_EQ(clRetainProgram(built.program), CL_SUCCESS);
    ASSERT_EQ(clRetainEvent(launched), CL_SUCCESS);
    ASSERT_EQ(clRetainCommandQueue(cl.queue), CL_SUCCESS);
    ASSERT_EQ(clRetainContext(cl.context), CL_SUCCESS);

    // Read while every handle is still held, so each released half must be 0.
    ksxocl_get_object_counts(&counts);
    // Buffers a and b plus the retain of a make 3.
    EXPECT_EQ(counts.mem_objects, (ksxocl_count_pair{3, 0}));
    EXPECT_EQ(counts.kernels, (ksxocl_count_pair{2, 0}));
    EXPECT_EQ(counts.programs, (ksxocl_count_pair{2, 0}));
    // The first launch and the copy each hand back an event and the retain adds one, making 3; the
    // launch that asked for no event adds nothing.
    EXPECT_EQ(counts.events, (ksxocl_count_pair{3, 0}));
    EXPECT_EQ(counts.command_queues, (ksxocl_count_pair{2, 0}));
    EXPECT_EQ(counts.contexts, (ksxocl_count_pair{2, 0}));

    // Two passes, because each of these four was obtained once and retained once.
    for (int i = 0; i < 2; ++i) {
      clReleaseMemObject(a);
      clReleaseKernel(kernel);
      clReleaseProgram(built.program);
      clReleaseEvent(launched);
    }
    clReleaseMemObject(b);
    clReleaseEvent(noEvent);
    // This gives back only the retain made above. The session's own reference goes when cl leaves
    // the scope, and the same holds for the context below.
    clReleaseCommandQueue(cl.queue);
    clReleaseContext(cl.context);
  }  // the session releases its queue and context
  // Read after the scope has closed; inside it the queue and context would still be one release
  // short.
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.mem_objects, (ksxocl_count_pair{3, 3}));
  EXPECT_EQ(counts.kernels, (ksxocl_count_pair{2, 2}));
  EXPECT_EQ(counts.programs, (ksxocl_count_pair{2, 2}));
  EXPECT_EQ(counts.events, (ksxocl_count_pair{3, 3}));
  EXPECT_EQ(counts.command_queues, (ksxocl_count_pair{2, 2}));
  EXPECT_EQ(counts.contexts, (ksxocl_count_pair{2, 2}));

  // A failed release counts nothing; a reset starts from zero.
  EXPECT_NE(clReleaseMemObject(nullptr), CL_SUCCESS);
  ksxocl_get_object_counts(&counts);
  // Still the 3 from before, so the release of a null handle was not counted.
  EXPECT_EQ(counts.mem_objects.released, 3u);
  ksxocl_reset_object_counts();
  ksxocl_get_object_counts(&counts);
  EXPECT_EQ(counts.contexts, (ksxocl_count_pair{0, 0}));
}

}  // namespace
