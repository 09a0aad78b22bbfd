// Launches whose global size is not a multiple of the work-group size give OpenCL 2.0
// results for the package's kernels.
#include "ClSession.h"
#include "PackageModule.h"
#include "ksxocl_testing.h"

#include <gtest/gtest.h>

using namespace ksxocl_test;

namespace {

// Each test here follows the same path: describe a kernel with PackageModule, build the finished
// module as a binary through the session, launch it with sizes that leave a remainder, then
// compare the buffer read back with values computed on the host. googletest makes a new fixture
// object for each test, so no test sees another's session.
class NonUniformLaunchTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so the tests use the
  // session without checking it again.
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. A
  // failed build or creation therefore still returns, and callers must assert that the kernel is
  // not null before using it. The caller releases the kernel.
  cl_kernel kernelOf(const Built &built, const char *name = " ") {
    EXPECT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(built.program, name, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return kernel;
  }

  ClSession cl;
};

// A fused element-wise kernel over 1000 elements in groups of 32, indexed by
// "_Z20get_global_linear_id": every element once, nothing past the end.
TEST_F(NonUniformLaunchTest, ElementWiseKernelCoversExactlyTheGlobalRange) {
  PackageModule m(" ", {floatType, floatType});
  auto &b = m.builder();
  llvm::Type *f32 = b.getFloatTy();
  // One index serves both the load and the store, so the kernel computes out[id] = in[id] + 1.
  llvm::Value *id = b.CreateCall(m.builtin("_Z20get_global_linear_id", b.getInt32Ty(), {}));
  llvm::Value *x = b.CreateLoad(f32, b.CreateGEP(f32, m.param(0), id));
  b.CreateStore(b.CreateFAdd(x, llvm::ConstantFP::get(f32, 1.0)),
                b.CreateGEP(f32, m.param(1), id));
  // The two triples hold the same numbers as the local and global sizes of the launch below; keep
  // them in step.
  Built built = cl.buildBinary(m.finish(true, {32, 1, 1}, {1000, 1, 1}), kPackageOptions);
  cl_kernel kernel = kernelOf(built);
  ASSERT_NE(kernel, nullptr);

  // 1000 is 31 groups of 32 plus 8 items, and 1024 is that rounded up to 32 whole groups. Both
  // buffers have the padded size, so a launch that ran a full last group would show up as changed
  // elements 1000 to 1023 instead of going out of bounds.
  const size_t n = 1000, padded = 1024;
  std::vector<float> in(padded);
  for (size_t i = 0; i < padded; ++i)
    in[i] = static_cast<float>(i);
  // No input plus one gives -1, so an element still holding it was never written.
  cl_mem a = cl.buffer(in), out = cl.buffer(std::vector<float>(padded, -1.0f));
  ASSERT_EQ(setBufferArgs(kernel, {a, out}), CL_SUCCESS);
  size_t global = n, local = 32;
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  std::vector<float> result = cl.read<float>(out, padded);
  // Whole numbers this small are exact in a float, so plain equality is enough.
  for (size_t i = 0; i < padded; ++i)
    ASSERT_EQ(result[i], i < n ? in[i] + 1.0f : -1.0f) << i;
  clReleaseKernel(kernel);
  clReleaseMemObject(a);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// Every work-item reports the geometry the standard work-item functions give it, in a
// 2-D launch with an offset and remainders in both dimensions; compared with OpenCL 2.0.
TEST_F(NonUniformLaunchTest, WorkItemFunctionsAnswerForTheWholeLaunch) {
  // The order matters: the expected values further down are pushed in this same order, two
  // dimensions for each query.
  const char *queries[] = {"_Z12get_group_idj",    "_Z12get_local_idj",
                           "_Z14get_local_sizej",  "_Z14get_num_groupsj",
                           "_Z15get_global_sizej", "_Z17get_global_offsetj",
                           "_Z23get_enqueued_local_sizej", "_Z13get_global_idj"};
  const unsigned fields = std::size(queries) * 2;
  PackageModule m(" ", {intType});
  auto &b = m.builder();
  llvm::Value *linear = b.CreateCall(m.builtin("_Z20get_global_linear_id", b.getInt64Ty(), {}));
  // Each work-item owns a run of 16 ints (8 queries, 2 dimensions) starting at its linear id times
  // 16. The linear id leaves out the global offset, so the first run starts at 0 despite the
  // offset of {3, 1}.
  llvm::Value *base = b.CreateMul(linear, b.getInt64(fields));
  unsigned slot = 0;
  for (const char *query : queries)
    for (unsigned dim = 0; dim < 2; ++dim) {
      // The slot advances while the kernel is being built, so each store gets a constant index:
      // the third query in dimension 1 goes to slot 5.
      llvm::Value *value = b.CreateTrunc(m.workItem(query, dim), b.getInt32Ty());
      b.CreateStore(value, b.CreateGEP(b.getInt32Ty(), m.param(0),
                                       b.CreateAdd(base, b.getInt64(slot++))));
    }
  Built built = cl.buildBinary(m.finish(false), kPackageOptions);
  cl_kernel kernel = kernelOf(built);
  ASSERT_NE(kernel, nullptr);

  // This makes 5 by 3 groups. The last column is 5 items wide (37 - 32) and the last row 1 item
  // high (5 - 4), so the corner group is 5 by 1.
  const size_t offset[2] = {3, 1}, global[2] = {37, 5}, local[2] = {8, 2};
  const size_t items = global[0] * global[1];
  cl_mem out = cl.buffer(std::vector<int>(items * fields, -1));
  ASSERT_EQ(setBufferArgs(kernel, {out}), CL_SUCCESS);
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 2, offset, global, local, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  std::vector<int> result = cl.read<int>(out, items * fields);

  for (size_t y = 0; y < global[1]; ++y)
    for (size_t x = 0; x < global[0]; ++x) {
      // Counted from zero without the offset; only the global id adds it.
      size_t position[2] = {x, y};
      std::vector<int> expected;
      auto push = [&](auto f) {
        for (unsigned d = 0; d < 2; ++d)
          expected.push_back(static_cast<int>(f(d)));
      };
      // Rounds up so that the partial group counts: (37 + 7) / 8 = 5 and (5 + 1) / 2 = 3.
      auto groups = [&](unsigned d) { return (global[d] + local[d] - 1) / local[d]; };
      auto group = [&](unsigned d) { return position[d] / local[d]; };
      push(group);
      push([&](unsigned d) { return position[d] % local[d]; });
      // The actual size shrinks in the last group: x = 34 is in group 4 of 5, which gives 37 - 4 *
      // 8 = 5. The enqueued local size pushed later stays 8 there.
      push([&](unsigned d) {
        return group(d) + 1 < groups(d) ? local[d] : global[d] - group(d) * local[d];
      });
      push(groups);
      push([&](unsigned d) { return global[d]; });
      push([&](unsigned d) { return offset[d]; });
      push([&](unsigned d) { return local[d]; });
      push([&](unsigned d) { return offset[d] + position[d]; });
      // Row by row, matching the linear id the kernel used: x = 2, y = 1 starts at (37 + 2) * 16 =
      // 624.
      size_t at = (y * global[0] + x) * fields;
      std::vector<int> got(result.begin() + at, result.begin() + at + fields);
      ASSERT_EQ(got, expected) << "work-item " << x << "," << y;
    }
  clReleaseKernel(kernel);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// A kernel that exchanges data through local memory behind a barrier: the last
// work-group has the remainder's size and reverses only its own items.
TEST_F(NonUniformLaunchTest, LastWorkGroupHasTheRemaindersShape) {
  const unsigned group = 64;
  PackageModule m(" ", {intType, intType});
  m.reverseGroupsThroughLocalTile(group, true);
  Built built = cl.buildBinary(m.finish(), kPackageOptions);
  cl_kernel kernel = kernelOf(built);
  ASSERT_NE(kernel, nullptr);

  // 15 groups of 64 leave a last group of 40.
  const size_t n = 1000;
  std::vector<int> in(n);
  for (size_t i = 0; i < n; ++i)
    in[i] = static_cast<int>(i);
  cl_mem a = cl.buffer(in), out = cl.buffer(std::vector<int>(n, -1));
  ASSERT_EQ(setBufferArgs(kernel, {a, out}), CL_SUCCESS);
  size_t global = n, local = group;
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  std::vector<int> result = cl.read<int>(out, n);
  for (size_t i = 0; i < n; ++i) {
    // For i = 970 the group starts at 960 and is 40 wide, so the expected value is 960 + 39 - 10 =
    // 989. Reversing over the full 64 would ask for 1013, past the end of the input.
    size_t start = i / group * group;
    size_t width = std::min<size_t>(group, n - start);
    ASSERT_EQ(result[i], static_cast<int>(start + width - 1 - (i - start))) << i;
  }
  clReleaseKernel(kernel);
  clReleaseMemObject(a);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// A program built with "-cl-uniform-work-group-size" refuses a non-uniform launch, as
// OpenCL 2.0 does, and still runs a uniform one.
TEST_F(NonUniformLaunchTest, UniformWorkGroupProgramRefusesNonUniformLaunch) {
  PackageModule m(" ", {intType});
  m.storeGlobalIdAtItsIndex();
  // The joined option string is a temporary that lives until the end of this statement, so its
  // pointer is valid throughout the call.
  Built built = cl.buildBinary(
      m.finish(), (std::string(kPackageOptions) + " -cl-uniform-work-group-size").c_str());
  cl_kernel kernel = kernelOf(built);
  ASSERT_NE(kernel, nullptr);
  cl_mem out = cl.buffer(std::vector<int>(64, -1));
  ASSERT_EQ(setBufferArgs(kernel, {out}), CL_SUCCESS);
  // 40 leaves a remainder of 8 and 64 is exactly two groups; the buffer is large enough for either
  // launch.
  size_t local = 32, ragged = 40, uniform = 64;
  EXPECT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &ragged, &local, 0, nullptr,
                                   nullptr),
            CL_INVALID_WORK_GROUP_SIZE);
  // Reuses the kernel and its argument as they were, so the refused launch must not have disturbed
  // them.
  EXPECT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &uniform, &local, 0, nullptr,
                                   nullptr),
            CL_SUCCESS);
  std::vector<int> result = cl.read<int>(out, 64);
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(result[i], i);
  clReleaseKernel(kernel);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

// A split launch hands back one event that completes with the whole launch, and the
// launch record stays out of the caller's view of the kernel's parameters.
TEST_F(NonUniformLaunchTest, SplitLaunchHasOneEventAndHiddenParameters) {
  PackageModule m(" ", {intType});
  m.storeGroupIdAtItsIndex();
  Built built = cl.buildBinary(m.finish(), kPackageOptions);
  cl_kernel kernel = kernelOf(built);
  ASSERT_NE(kernel, nullptr);

  expectVisibleParameters(kernel, 1);

  const size_t n = 100;
  cl_mem out = cl.buffer(std::vector<int>(n, -1));
  ASSERT_EQ(setBufferArgs(kernel, {out}), CL_SUCCESS);
  // Reset just before the launch and read before the buffer is, so that only the launch's own
  // events are counted.
  ksxocl_reset_object_counts();
  // 100 items make 6 groups of 16 and a remainder of 4.
  size_t global = n, local = 16;
  cl_event done = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                   &done),
            CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  // Starts at a value other than CL_COMPLETE, so the check cannot pass on a status that was never
  // written.
  cl_int state = CL_QUEUED;
  ASSERT_EQ(clGetEventInfo(done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(state), &state,
                           nullptr),
            CL_SUCCESS);
  EXPECT_EQ(state, CL_COMPLETE);
  // Must come before the counts are taken, since the test expects the event to be counted as
  // released.
  ASSERT_EQ(clReleaseEvent(done), CL_SUCCESS);
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  // One event in total: any extra event made for a part of the launch would raise this count.
  EXPECT_EQ(counts.events.created, 1u);
  EXPECT_EQ(counts.events.released, 1u);

  std::vector<int> result = cl.read<int>(out, n);
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(result[i], static_cast<int>(i / local)) << i;

  // A fresh kernel run as a task gets its hidden parameters too.
  cl_kernel task = kernelOf(built);
  ASSERT_NE(task, nullptr);
  // A task is a launch of a single work-item, whose group id is 0; starting from -1 shows that it
  // really wrote.
  cl_mem single = cl.buffer(std::vector<int>{-1});
  ASSERT_EQ(setBufferArgs(task, {single}), CL_SUCCESS);
  ASSERT_EQ(clEnqueueTask(cl.queue, task, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(cl.read<int>(single, 1), std::vector<int>{0});
  clReleaseKernel(task);
  clReleaseMemObject(single);
  clReleaseKernel(kernel);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

}  // namespace
