// Kernels that cannot tell their work-group shape run in larger groups than the caller
// asked for: with the same results as in the caller's groups, also for non-uniform
// sizes and global offsets, and with one kernel-launch event. Kernels that can tell
// keep the caller's groups.
#include "ClSession.h"
#include "PackageModule.h"
#include "WorkGroupGrowth.h"
#include "ksxocl_testing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ksxocl_test;

namespace {

// Unused dimensions have a global size of 1 and an offset of 0, so items() and the three nested
// loops of hostReference work for any number of dimensions.
struct Launch {
  const char *what;
  cl_uint dims;
  size_t offset[3], global[3], local[3];
  size_t items() const { return global[0] * global[1] * global[2]; }
};

// Enough whole groups that a device of up to 64 compute units gets larger ones.
const Launch kLaunches[] = {
    {"1-D uniform", 1, {0, 0, 0}, {32 * 4096, 1, 1}, {32, 1, 1}},
    {"1-D with remainder and offset", 1, {7, 0, 0}, {32 * 4096 + 5, 1, 1}, {32, 1, 1}},
    {"2-D with remainders and offset", 2, {3, 1, 0}, {16 * 256 + 5, 9, 1}, {16, 2, 1}},
    {"3-D with offset", 3, {1, 2, 3}, {256, 6, 5}, {4, 2, 1}},
};

// Per work-item: global id, size and offset in each dimension, then the global linear
// id, all as OpenCL 2.0 gives them for the whole launch.
constexpr unsigned kFields = 10;

// Computes on the host what geometryKernel must write, with no regard to groups, since none of the
// fields depends on them.
std::vector<int> hostReference(const Launch &launch) {
  std::vector<int> expected(launch.items() * kFields);
  size_t position[3];
  for (position[2] = 0; position[2] < launch.global[2]; ++position[2])
    for (position[1] = 0; position[1] < launch.global[1]; ++position[1])
      for (position[0] = 0; position[0] < launch.global[0]; ++position[0]) {
        // Dimension 0 runs fastest and the offset is left out. In the 2-D launch (global size 4101
        // by 9), position (2, 1) gives 1 * 4101 + 2 = 4103, so its fields start at index 41030,
        // while its global ids, with the offset (3, 1), are 5 and 2.
        size_t linear = (position[2] * launch.global[1] + position[1]) * launch.global[0] +
                        position[0];
        int *fields = &expected[linear * kFields];
        for (unsigned d = 0; d < 3; ++d) {
          fields[3 * d] = static_cast<int>(launch.offset[d] + position[d]);
          fields[3 * d + 1] = static_cast<int>(launch.global[d]);
          fields[3 * d + 2] = static_cast<int>(launch.offset[d]);
        }
        fields[9] = static_cast<int>(linear);
      }
  return expected;
}

// The kernel writing those fields; `withBarrier` adds a barrier, which makes it keep
// the caller's groups.
std::vector<unsigned char> geometryKernel(bool withBarrier) {
  // The kernel's name is a single blank, which build() repeats when it creates the kernel.
  PackageModule m(" ", {intType});
  auto &b = m.builder();
  llvm::Value *linear = b.CreateCall(m.builtin("_Z20get_global_linear_id", m.i64(), {}));
  llvm::Value *base = b.CreateMul(linear, b.getInt64(kFields));
  // Cuts the value to 32 bits and stores it at `field` within this item's block of kFields ints.
  // The layout has to match hostReference field by field.
  auto store = [&](llvm::Value *value, unsigned field) {
    b.CreateStore(b.CreateTrunc(value, m.i32()),
                  b.CreateGEP(m.i32(), m.param(0), b.CreateAdd(base, b.getInt64(field))));
  };
  for (unsigned d = 0; d < 3; ++d) {
    store(m.workItem("_Z13get_global_idj", d), 3 * d);
    store(m.workItem("_Z15get_global_sizej", d), 3 * d + 1);
    store(m.workItem("_Z17get_global_offsetj", d), 3 * d + 2);
  }
  store(linear, 9);
  if (withBarrier)
    b.CreateCall(m.builtin("_Z7barrierj", b.getVoidTy(), {m.i32()}), {b.getInt32(1)});
  return m.finish(false);
}

// Keeps every built program until TearDown, which runs before the session member is destroyed, so
// programs are released while their context is still held. Kernels are released by the tests
// themselves.
class CoarsenedLaunchTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(cl.ok()); }

  // A function that returns a value cannot use ASSERT, so a failure is only recorded here and the
  // caller has to check the kernel for null.
  cl_kernel build(const std::vector<unsigned char> &bytes) {
    Built built = cl.buildBinary(bytes, kPackageOptions);
    EXPECT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
    programs.push_back(built.program);
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = clCreateKernel(built.program, " ", &status);
    EXPECT_EQ(status, CL_SUCCESS);
    return kernel;
  }

  // The offset is not passed on: the answer rests on the kernel, the dimensions and the two sizes.
  bool growsGroups(cl_kernel kernel, const Launch &launch) {
    return ksxocl_test::growsGroups(cl, kernel, launch.dims, launch.global, launch.local);
  }

  // Launches once and returns all fields. A caller that passes `event` owns the event it gets and
  // must release it.
  std::vector<int> run(cl_kernel kernel, const Launch &launch, cl_command_queue queue,
                       cl_event *event = nullptr) {
    // Every correct field is zero or more, so a remaining -1 marks an item that never ran or wrote
    // elsewhere.
    cl_mem out = cl.buffer(std::vector<int>(launch.items() * kFields, -1));
    EXPECT_EQ(setBufferArgs(kernel, {out}), CL_SUCCESS);
    EXPECT_EQ(clEnqueueNDRangeKernel(queue, kernel, launch.dims, launch.offset, launch.global,
                                     launch.local, 0, nullptr, event),
              CL_SUCCESS);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);  // the session reads on a queue of its own
    std::vector<int> result = cl.read<int>(out, launch.items() * kFields);
    clReleaseMemObject(out);
    return result;
  }

  void TearDown() override {
    for (cl_program program : programs)
      clReleaseProgram(program);
  }

  ClSession cl;
  std::vector<cl_program> programs;
};

// Both kernels are compared with the host's values instead of with each other, so an error they
// share would still show.
TEST_F(CoarsenedLaunchTest, ResultsEqualThoseInTheCallersGroups) {
  cl_kernel coarsened = build(geometryKernel(false));
  cl_kernel asAsked = build(geometryKernel(true));
  ASSERT_TRUE(coarsened && asAsked);
  for (const Launch &launch : kLaunches) {
    SCOPED_TRACE(launch.what);
    // Without this check the test could pass on a device where the groups are not enlarged, and
    // would then prove nothing about larger groups.
    ASSERT_TRUE(growsGroups(coarsened, launch)) << "the launch keeps its groups on this device";
    std::vector<int> expected = hostReference(launch);
    EXPECT_EQ(run(coarsened, launch, cl.queue), expected);
    EXPECT_EQ(run(asAsked, launch, cl.queue), expected);
  }
  clReleaseKernel(coarsened);
  clReleaseKernel(asAsked);
}

// The queries that tell the shape answer for the caller's groups in a uniform launch
// that would otherwise run in larger ones.
TEST_F(CoarsenedLaunchTest, KernelsThatTellTheirGroupsKeepTheCallersGroups) {
  // 131072 items in groups of 32 make 4096 groups. It is the size of the first entry in kLaunches,
  // which the test above requires to grow for a kernel that cannot tell its groups.
  constexpr size_t global = 32 * 4096, local = 32;
  // Each entry pairs a built-in with its value for a given item in the caller's groups: item 33
  // has local id 1 and group id 1. The lambdas capture nothing, since both sizes are constants,
  // and so convert to plain function pointers.
  struct Query {
    const char *name;
    size_t (*expected)(size_t item);
  } queries[] = {
      {"_Z12get_local_idj", [](size_t i) { return i % local; }},
      {"_Z14get_local_sizej", [](size_t) { return local; }},
      {"_Z12get_group_idj", [](size_t i) { return i / local; }},
      {"_Z14get_num_groupsj", [](size_t) { return global / local; }},
      {"_Z23get_enqueued_local_sizej", [](size_t) { return local; }},
  };
  for (const Query &query : queries) {
    SCOPED_TRACE(query.name);
    // Each query gets a kernel of its own, so that this query alone has to make the launch keep
    // its groups; in a shared kernel one query could cover for another.
    PackageModule m(" ", {intType});
    llvm::Value *value = m.builder().CreateTrunc(m.workItem(query.name, 0), m.i32());
    // The global id picks the slot, so result[i] belongs to item i whatever order the groups run
    // in.
    m.builder().CreateStore(value,
                            m.builder().CreateGEP(m.i32(), m.param(0), m.globalId32(0)));
    cl_kernel kernel = build(m.finish(false));
    ASSERT_NE(kernel, nullptr);
    cl_mem out = cl.buffer(std::vector<int>(global, -1));
    ASSERT_EQ(setBufferArgs(kernel, {out}), CL_SUCCESS);
    ASSERT_EQ(clEnqueueNDRangeKernel(cl.queue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    std::vector<int> result = cl.read<int>(out, global);
    // Stops at the first wrong item, as one mistake in the grouping could otherwise report
    // thousands of failures.
    for (size_t i = 0; i < global; ++i)
      ASSERT_EQ(result[i], static_cast<int>(query.expected(i))) << i;
    clReleaseMemObject(out);
    clReleaseKernel(kernel);
  }
}

// A launch in larger groups and in pieces is still one kernel launch to the caller.
TEST_F(CoarsenedLaunchTest, ProfiledAsOneKernelLaunch) {
  // The one-dimensional launch with an offset and 5 items beyond its 4096 whole groups, so there
  // is a remainder to handle besides the enlarged groups.
  const Launch &launch = kLaunches[1];
  cl_int status = CL_SUCCESS;
  // The session's queue is created without properties, so profiling needs a queue of its own.
  cl_command_queue queue = clCreateCommandQueue(cl.context, cl.device,
                                                CL_QUEUE_PROFILING_ENABLE, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_kernel kernel = build(geometryKernel(false));
  ASSERT_NE(kernel, nullptr);
  // Makes sure that the single event below really stands for a launch in larger groups.
  ASSERT_TRUE(growsGroups(kernel, launch));

  // Starts the counts afresh just before the launch, so that they cover this launch and not
  // earlier work.
  ksxocl_reset_object_counts();
  cl_event launched = nullptr;
  EXPECT_EQ(run(kernel, launch, queue, &launched), hostReference(launch));
  ASSERT_EQ(clWaitForEvents(1, &launched), CL_SUCCESS);
  cl_command_type type = 0;
  ASSERT_EQ(clGetEventInfo(launched, CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(type, static_cast<cl_command_type>(CL_COMMAND_NDRANGE_KERNEL));
  // Listed in the order a command passes through these stages, which the comparisons below rely
  // on.
  cl_profiling_info names[] = {CL_PROFILING_COMMAND_QUEUED, CL_PROFILING_COMMAND_SUBMIT,
                               CL_PROFILING_COMMAND_START, CL_PROFILING_COMMAND_END,
                               CL_PROFILING_COMMAND_COMPLETE};
  std::vector<cl_ulong> times;
  for (cl_profiling_info name : names) {
    cl_ulong time = 0;
    ASSERT_EQ(clGetEventProfilingInfo(launched, name, sizeof(time), &time, nullptr),
              CL_SUCCESS);
    times.push_back(time);
  }
  // Neighbouring stages may share a timestamp, but the run itself must take measurable time, so
  // only start and end are compared strictly.
  EXPECT_LE(times[0], times[1]);
  EXPECT_LE(times[1], times[2]);
  EXPECT_LT(times[2], times[3]);
  EXPECT_LE(times[3], times[4]);
  // The release has to come before the counts are read, or the event would still be missing from
  // the released ones.
  ASSERT_EQ(clReleaseEvent(launched), CL_SUCCESS);
  ksxocl_object_counts counts;
  ksxocl_get_object_counts(&counts);
  // One event created and one released: events made for separate pieces must not show up in the
  // caller's counts. The read inside run() asks for no event and so adds none.
  EXPECT_EQ(counts.events.created, 1u);
  EXPECT_EQ(counts.events.released, 1u);
  clReleaseKernel(kernel);
  clReleaseCommandQueue(queue);
}

}  // namespace
