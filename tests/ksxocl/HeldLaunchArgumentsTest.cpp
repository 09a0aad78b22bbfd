// Held launches of one kernel, its arguments changed between the enqueues, on two
// queues whose user events two threads set at once: each launch runs with the arguments
// of its enqueue, though they all run on the one kernel the stand-in places them with.
#include "ClSession.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ksxocl_test;

namespace {

const char kPut[] =
    "__kernel void put(__global int *p, int index, int value) { p[index] = value; }\n";

constexpr int kLaunches = 200;  // per queue

int valueFor(int queue, int launch) { return (queue * kLaunches + launch) * 7 + 1; }

TEST(HeldLaunchArgumentsTest, EachLaunchRunsWithTheArgumentsOfItsEnqueue) {
  ClSession cl;
  ASSERT_TRUE(cl.ok());
  Built built = cl.buildSource(kPut, "");
  ASSERT_EQ(built.buildStatus, CL_SUCCESS) << built.log;
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = clCreateKernel(built.program, "put", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_mem out = cl.buffer(std::vector<int>(2 * kLaunches, 0));
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(out), &out), CL_SUCCESS);
  cl_command_queue queues[2] = {
      cl.queue, clCreateCommandQueueWithProperties(cl.context, cl.device, nullptr, &status)};
  cl_event gates[2] = {clCreateUserEvent(cl.context, &status),
                       clCreateUserEvent(cl.context, &status)};
  const size_t one = 1;
  for (int launch = 0; launch < kLaunches; ++launch)
    for (int q = 0; q < 2; ++q) {
      const int index = q * kLaunches + launch, value = valueFor(q, launch);
      ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof(index), &index), CL_SUCCESS);
      ASSERT_EQ(clSetKernelArg(kernel, 2, sizeof(value), &value), CL_SUCCESS);
      ASSERT_EQ(clEnqueueNDRangeKernel(queues[q], kernel, 1, nullptr, &one, &one, 1, &gates[q],
                                       nullptr),
                CL_SUCCESS);
    }
  std::thread setters[2];
  for (int q = 0; q < 2; ++q)
    setters[q] = std::thread([&, q] { clSetUserEventStatus(gates[q], CL_COMPLETE); });
  for (std::thread &setter : setters)
    setter.join();
  ASSERT_EQ(clFinish(queues[0]), CL_SUCCESS);
  ASSERT_EQ(clFinish(queues[1]), CL_SUCCESS);
  std::vector<int> ran = cl.read<int>(out, 2 * kLaunches), expected;
  for (int q = 0; q < 2; ++q)
    for (int launch = 0; launch < kLaunches; ++launch)
      expected.push_back(valueFor(q, launch));
  EXPECT_EQ(ran, expected);
  for (cl_event gate : gates)
    clReleaseEvent(gate);
  clReleaseCommandQueue(queues[1]);
  clReleaseKernel(kernel);
  clReleaseMemObject(out);
  clReleaseProgram(built.program);
}

}  // namespace
