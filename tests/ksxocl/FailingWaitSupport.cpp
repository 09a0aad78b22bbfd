#include "FailingWaitSupport.h"

#include "PackageModule.h"

#include <gtest/gtest.h>

namespace ksxocl_test {

namespace {

// The busy launch's buffer has one word past its items, which keeps this value.
constexpr int kBusyGuard = 0x600d600d;

}  // namespace

LcgKernels::LcgKernels(cl_context context, cl_device_id device) {
  for (bool barrier : {true, false}) {
    PackageModule m(" ", {intType, intType});
    m.storeLcgRoundsAtItsIndex();
    if (barrier)
      m.builder().CreateCall(m.builtin("_Z7barrierj", m.builder().getVoidTy(), {m.i32()}),
                             {m.builder().getInt32(1)});
    std::vector<unsigned char> bytes = m.finish(false);
    const unsigned char *binary = bytes.data();
    size_t length = bytes.size();
    cl_int status = CL_SUCCESS;
    cl_program program =
        clCreateProgramWithBinary(context, 1, &device, &length, &binary, nullptr, &status);
    if (!program)
      return;
    programs_.push_back(program);
    if (clBuildProgram(program, 1, &device, kPackageOptions, nullptr, nullptr) != CL_SUCCESS)
      return;
    (barrier ? keepsGroups : mayGrowGroups) = clCreateKernel(program, " ", &status);
  }
}

LcgKernels::~LcgKernels() {
  for (cl_kernel kernel : {keepsGroups, mayGrowGroups})
    if (kernel)
      clReleaseKernel(kernel);
  for (cl_program program : programs_)
    clReleaseProgram(program);
}

cl_int launchLcg(cl_command_queue queue, cl_kernel kernel, size_t items, cl_mem out,
                 cl_mem rounds, const std::vector<cl_event> &waitList, cl_event *event) {
  cl_int status = setBufferArgs(kernel, {out, rounds});
  if (status != CL_SUCCESS)
    return status;
  size_t global = items, local = kLcgGroup;
  return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local,
                                static_cast<cl_uint>(waitList.size()),
                                waitList.empty() ? nullptr : waitList.data(), event);
}

std::vector<int> lcgWords(size_t words, size_t items, uint32_t rounds, int pattern) {
  LcgRounds lcg(rounds);
  std::vector<int> expected(words, pattern);
  for (size_t i = 0; i < items && i < words; ++i)
    expected[i] = static_cast<int>(lcg(static_cast<uint32_t>(i)));
  return expected;
}

cl_mem filledBuffer(cl_context context, size_t words, int value) {
  std::vector<int> host(words, value);
  cl_int status = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                 words * sizeof(int), host.data(), &status);
  EXPECT_EQ(status, CL_SUCCESS);
  return buffer;
}

std::vector<int> readWords(cl_command_queue queue, cl_mem buffer, size_t words) {
  std::vector<int> host(words);
  EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, words * sizeof(int), host.data(), 0,
                                nullptr, nullptr),
            CL_SUCCESS);
  return host;
}

void expectWords(const std::vector<int> &actual, const std::vector<int> &expected,
                 const char *what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  size_t wrong = 0, first = 0;
  for (size_t i = actual.size(); i-- > 0;)
    if (actual[i] != expected[i]) {
      ++wrong;
      first = i;
    }
  EXPECT_EQ(wrong, 0u) << what << ": " << wrong << " of " << actual.size()
                       << " words wrong, the first at " << first << ": " << actual[first]
                       << " instead of " << expected[first];
}

cl_int executionStatus(cl_event event) {
  cl_int status = CL_COMPLETE;
  EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
                           nullptr),
            CL_SUCCESS);
  return status;
}

cl_command_queue newInOrderQueue(cl_context context, cl_device_id device) {
  cl_int status = CL_SUCCESS;
  cl_command_queue queue =
      clCreateCommandQueueWithProperties(context, device, nullptr, &status);
  EXPECT_EQ(status, CL_SUCCESS);
  return queue;
}

BusyLaunch::BusyLaunch(cl_context context, cl_kernel kernel) : kernel_(kernel) {
  out = filledBuffer(context, kItems + 1, kBusyGuard);
  rounds_ = filledBuffer(context, 1, static_cast<int>(kRounds));
}

BusyLaunch::~BusyLaunch() {
  if (event)
    clReleaseEvent(event);
  clReleaseMemObject(rounds_);
  clReleaseMemObject(out);
}

cl_int BusyLaunch::enqueue(cl_command_queue queue) {
  return launchLcg(queue, kernel_, kItems, out, rounds_, {}, &event);
}

void BusyLaunch::expectValues(cl_command_queue queue) const {
  std::vector<int> expected = lcgWords(kItems + 1, kItems, kRounds, kBusyGuard);
  expectWords(readWords(queue, out, kItems + 1), expected, "busy launch");
}

}  // namespace ksxocl_test
