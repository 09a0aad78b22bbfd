// The stand-in's records of package programs and their kernels: a kernel keeps what
// it needs after its program's release, and programs built and launched on several
// threads at once keep to their own records.
#include "ClSession.h"
#include "PackageModule.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace ksxocl_test;

namespace {

// A kernel that needs the launch record: every work-item writes its group id.
std::vector<unsigned char> groupIdModule() {
  PackageModule m(" ", {intType});
  m.storeGroupIdAtItsIndex();
  return m.finish();
}

// Launches `kernel` over `items` work-items in groups of `group` on `queue` and
// describes what differs from the group ids OpenCL 2.0 gives ("" when nothing).
std::string launchAndCheckGroupIds(cl_context context, cl_command_queue queue,
                                   cl_kernel kernel, size_t items, size_t group) {
  cl_int status = CL_SUCCESS;
  std::vector<int> result(items, -1);
  cl_mem out = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                              items * sizeof(int), result.data(), &status);
  if (status != CL_SUCCESS)
    return "buffer: " + std::to_string(status);
  status = clSetKernelArg(kernel, 0, sizeof(out), &out);
  if (status == CL_SUCCESS)
    status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &items, &group, 0, nullptr,
                                    nullptr);
  if (status == CL_SUCCESS)
    status = clEnqueueReadBuffer(queue, out, CL_TRUE, 0, items * sizeof(int), result.data(),
                                 0, nullptr, nullptr);
  clReleaseMemObject(out);
  if (status != CL_SUCCESS)
    return "launch: " + std::to_string(status);
  for (size_t i = 0; i < items; ++i)
    if (result[i] != static_cast<int>(i / group))
      return "item " + std::to_string(i) + " reads group " + std::to_string(result[i]);
  return "";
}

TEST(ProgramRecordsTest, KernelsKeepTheirRecordAfterTheProgramsRelease) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  Built built = cl.buildBinary(groupIdModule(), kPackageOptions);
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  cl_int status = CL_SUCCESS;
  cl_kernel made = clCreateKernel(built.program, " ", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_kernel listed = nullptr;
  ASSERT_EQ(clCreateKernelsInProgram(built.program, 1, &listed, nullptr), CL_SUCCESS);
  ASSERT_EQ(clRetainProgram(built.program), CL_SUCCESS);
  ASSERT_EQ(clReleaseProgram(built.program), CL_SUCCESS);
  ASSERT_EQ(clReleaseProgram(built.program), CL_SUCCESS);  // the caller's last reference

  cl_kernel clone = clCloneKernel(made, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(clRetainKernel(made), CL_SUCCESS);
  ASSERT_EQ(clReleaseKernel(made), CL_SUCCESS);
  for (cl_kernel kernel : {made, listed, clone}) {
    expectVisibleParameters(kernel, 1);
    EXPECT_EQ(launchAndCheckGroupIds(cl.context, cl.queue, kernel, 100, 16), "");
  }
  // The clone and the listed kernel outlive the one they were made beside.
  ASSERT_EQ(clReleaseKernel(made), CL_SUCCESS);
  for (cl_kernel kernel : {listed, clone}) {
    expectVisibleParameters(kernel, 1);
    EXPECT_EQ(launchAndCheckGroupIds(cl.context, cl.queue, kernel, 77, 8), "");
    clReleaseKernel(kernel);
  }
}

std::string optionsOf(ClSession &cl, cl_program program) {
  size_t size = 0;
  if (clGetProgramBuildInfo(program, cl.device, CL_PROGRAM_BUILD_OPTIONS, 0, nullptr, &size) !=
      CL_SUCCESS)
    return "(no answer)";
  std::string options(size, '\0');
  clGetProgramBuildInfo(program, cl.device, CL_PROGRAM_BUILD_OPTIONS, size, options.data(),
                        nullptr);
  return options.c_str();
}

// A rebuild the runtime refuses (the program has a kernel) leaves the program's build
// as it was, for the kernels made later too.
TEST(ProgramRecordsTest, RefusedRebuildKeepsTheBuild) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  const std::string uniform = std::string(kPackageOptions) + " -cl-uniform-work-group-size";
  Built built = cl.buildBinary(groupIdModule(), uniform.c_str());
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  cl_int status = CL_SUCCESS;
  cl_kernel first = clCreateKernel(built.program, " ", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(clBuildProgram(built.program, 1, &cl.device, kPackageOptions, nullptr, nullptr),
            CL_INVALID_OPERATION);
  EXPECT_EQ(optionsOf(cl, built.program), uniform);
  cl_kernel later = clCreateKernel(built.program, " ", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem out = cl.buffer(std::vector<int>(40, -1));
  ASSERT_EQ(setBufferArgs(later, {out}), CL_SUCCESS);
  size_t items = 40, group = 32;
  EXPECT_EQ(clEnqueueNDRangeKernel(cl.queue, later, 1, nullptr, &items, &group, 0, nullptr,
                                   nullptr),
            CL_INVALID_WORK_GROUP_SIZE);
  clReleaseMemObject(out);
  clReleaseKernel(later);
  clReleaseKernel(first);
  clReleaseProgram(built.program);
}

// One thread's work: programs built, launched and released in turn, each built with or
// without "-cl-uniform-work-group-size" (which refuses the non-uniform launch).
std::string buildAndLaunch(ClSession &cl, const std::vector<unsigned char> &module,
                           bool uniform, int rounds) {
  cl_int status = CL_SUCCESS;
  cl_command_queue queue =
      clCreateCommandQueueWithProperties(cl.context, cl.device, nullptr, &status);
  if (status != CL_SUCCESS)
    return "queue: " + std::to_string(status);
  std::string options = kPackageOptions;
  if (uniform)
    options += " -cl-uniform-work-group-size";
  std::string failure;
  for (int round = 0; round < rounds && failure.empty(); ++round) {
    const unsigned char *binary = module.data();
    size_t length = module.size();
    cl_program program = clCreateProgramWithBinary(cl.context, 1, &cl.device, &length,
                                                   &binary, nullptr, &status);
    if (!program)
      return "program: " + std::to_string(status);
    status = clBuildProgram(program, 1, &cl.device, options.c_str(), nullptr, nullptr);
    cl_kernel kernel = status == CL_SUCCESS ? clCreateKernel(program, " ", &status) : nullptr;
    if (!kernel) {
      failure = "build: " + std::to_string(status);
    } else {
      size_t items = 97 + round, group = 32, whole = 96;  // items never whole groups
      if (uniform) {
        status = clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &items, &group, 0, nullptr,
                                        nullptr);
        if (status != CL_INVALID_WORK_GROUP_SIZE)
          failure = "non-uniform launch of a uniform program: " + std::to_string(status);
        else
          failure = launchAndCheckGroupIds(cl.context, queue, kernel, whole, group);
      } else {
        failure = launchAndCheckGroupIds(cl.context, queue, kernel, items, group);
      }
      clReleaseKernel(kernel);
    }
    clReleaseProgram(program);
  }
  clReleaseCommandQueue(queue);
  return failure;
}

// Asks for a program's build options while another thread builds it, until they show
// or the build is over.
std::string watchBuild(ClSession &cl, cl_program program, const std::string &expected) {
  for (;;) {
    if (optionsOf(cl, program) == expected)
      return "";
    cl_build_status status = CL_BUILD_NONE;
    clGetProgramBuildInfo(program, cl.device, CL_PROGRAM_BUILD_STATUS, sizeof(status), &status,
                          nullptr);
    if (status == CL_BUILD_SUCCESS || status == CL_BUILD_ERROR)
      return optionsOf(cl, program) == expected ? "" : "options read " + optionsOf(cl, program);
  }
}

// One thread builds a shared program while the other asks about it; then each builds
// and launches programs of its own, one thread for non-uniform launches, the other with
// "-cl-uniform-work-group-size".
TEST(ProgramRecordsTest, TwoThreadsBuildAndLaunchAtOnce) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  const std::vector<unsigned char> module = groupIdModule();
  const unsigned char *binary = module.data();
  size_t length = module.size();
  cl_int status = CL_SUCCESS;
  cl_program shared =
      clCreateProgramWithBinary(cl.context, 1, &cl.device, &length, &binary, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const std::string sharedOptions = kPackageOptions;

  const int rounds = 6;
  std::string failures[2];
  std::thread threads[2];
  threads[0] = std::thread([&] {
    failures[0] = watchBuild(cl, shared, sharedOptions);
    if (failures[0].empty())
      failures[0] = buildAndLaunch(cl, module, false, rounds);
  });
  threads[1] = std::thread([&] {
    cl_int built = clBuildProgram(shared, 1, &cl.device, sharedOptions.c_str(), nullptr, nullptr);
    failures[1] = built == CL_SUCCESS ? buildAndLaunch(cl, module, true, rounds)
                                      : "shared build: " + std::to_string(built);
  });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(failures[0], "") << "thread building for non-uniform launches";
  EXPECT_EQ(failures[1], "") << "thread building with -cl-uniform-work-group-size";

  cl_kernel kernel = clCreateKernel(shared, " ", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(launchAndCheckGroupIds(cl.context, cl.queue, kernel, 50, 16), "");
  clReleaseKernel(kernel);
  clReleaseProgram(shared);
}

}  // namespace
