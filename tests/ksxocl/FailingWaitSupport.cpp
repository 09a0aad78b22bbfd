/*
 * Builds the LCG kernel from a generated binary, launches it and checks its buffers against the
 * same values computed on the host. LcgKernels turns the two built programs into kernels;
 * launchLcg enqueues one into buffers made by filledBuffer, and readWords, lcgWords and
 * expectWords compare what it wrote. The event helpers poll or count callbacks instead of blocking
 * on an event, so a command that never ends becomes a test failure. Buffers, queues and programs
 * returned here belong to the caller, who releases them.
 */
#include "FailingWaitSupport.h"

#include "PackageModule.h"

#include <gtest/gtest.h>

#include <thread>

namespace ksxocl_test {

cl_program buildLcgProgram(cl_context context, cl_device_id device, bool barrier) {
  PackageModule m(" ", {intType, intType});
  m.storeLcgRoundsAtItsIndex();
  // Both forms are expected to write the same lcgWords values; only how their work-groups may be
  // run differs.
  if (barrier)
    m.builder().CreateCall(m.builtin("_Z7barrierj", m.builder().getVoidTy(), {m.i32()}),
                           {m.builder().getInt32(1)});
  std::vector<unsigned char> bytes = m.finish(false);
  const unsigned char *binary = bytes.data();
  size_t length = bytes.size();
  cl_int status = CL_SUCCESS;
  cl_program program =
      clCreateProgramWithBinary(context, 1, &device, &length, &binary, nullptr, &status);
  // With no callback given, the build is finished when the call returns. A program that fails to
  // build is released here, so the caller gets a built program or null.
  if (program && clBuildProgram(program, 1, &device, kPackageOptions, nullptr, nullptr) !=
                     CL_SUCCESS) {
    clReleaseProgram(program);
    program = nullptr;
  }
  return program;
}

LcgKernels::LcgKernels(cl_context context, cl_device_id device) {
  for (bool barrier : {true, false}) {
    cl_program program = buildLcgProgram(context, device, barrier);
    // Leaves the remaining kernels null, which ok() reports.
    if (!program)
      return;
    // Stored before the kernel is created, so the destructor releases the program even if
    // clCreateKernel fails.
    programs_.push_back(program);
    cl_int status = CL_SUCCESS;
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
  // An enqueue captures the argument values, so one kernel can be launched again with other
  // buffers while an earlier launch still waits.
  cl_int status = setBufferArgs(kernel, {out, rounds});
  if (status != CL_SUCCESS)
    return status;
  size_t global = items, local = kLcgGroup;
  // OpenCL rejects a non-null wait list with a count of zero, hence the null for an empty vector.
  return clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local,
                                static_cast<cl_uint>(waitList.size()),
                                waitList.empty() ? nullptr : waitList.data(), event);
}

std::vector<int> lcgWords(size_t words, size_t items, uint32_t rounds, int pattern) {
  LcgRounds lcg(rounds);
  std::vector<int> expected(words, pattern);
  // With 1007 words and 1000 items, words 1000 to 1006 keep the pattern, so a launch writing past
  // its items shows up.
  for (size_t i = 0; i < items && i < words; ++i)
    expected[i] = static_cast<int>(lcg(static_cast<uint32_t>(i)));
  return expected;
}

cl_mem filledBuffer(cl_context context, size_t words, int value) {
  std::vector<int> host(words, value);
  cl_int status = CL_SUCCESS;
  // The contents are copied during the call, so `host` may go away on return.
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
  // Runs backwards so that `first` ends as the lowest wrong index: with words 3 and 9 wrong it is
  // set to 9, then 3.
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
  // If the query fails, this value stays and ends the loop in endsWithin.
  cl_int status = CL_COMPLETE;
  EXPECT_EQ(clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
                           nullptr),
            CL_SUCCESS);
  return status;
}

cl_uint referenceCount(cl_event event) {
  cl_uint count = 0;
  EXPECT_EQ(clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr),
            CL_SUCCESS);
  return count;
}

cl_command_queue newQueue(cl_context context, cl_device_id device,
                          cl_command_queue_properties properties) {
  cl_queue_properties list[] = {CL_QUEUE_PROPERTIES, properties, 0};
  cl_int status = CL_SUCCESS;
  cl_command_queue queue = clCreateCommandQueueWithProperties(
      context, device, properties ? list : nullptr, &status);
  EXPECT_EQ(status, CL_SUCCESS);
  return queue;
}

bool endsWithin(cl_event event, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // Pending states are positive, CL_COMPLETE is 0 and errors are negative, so a failed event also
  // gives true; callers check which it was.
  while (executionStatus(event) > CL_COMPLETE) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

cl_int CallbackCalls::registerOn(cl_event event, cl_int trigger) {
  return clSetEventCallback(event, trigger, record, this);
}

void CL_CALLBACK CallbackCalls::record(cl_event event, cl_int status, void *data) {
  static_cast<CallbackCalls *>(data)->add(event, status);
}

void CallbackCalls::add(cl_event event, cl_int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++count_;
  event_ = event;
  status_ = status;
  // Notified under the lock: a waiter cannot see the new count, return and destroy this object
  // before the notify is done.
  called_.notify_all();
}

size_t CallbackCalls::waitFor(size_t count, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once if the calls have already come; after a timeout the result is below `count`.
  called_.wait_for(lock, bound, [&] { return count_ >= count; });
  return count_;
}

size_t CallbackCalls::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

cl_event CallbackCalls::event() {
  std::lock_guard<std::mutex> lock(mutex_);
  return event_;
}

cl_int CallbackCalls::status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

void expectCalledOnce(const std::vector<CallbackCalls *> &calls, const char *what) {
  for (CallbackCalls *call : calls)
    EXPECT_GE(call->waitFor(1, std::chrono::seconds(10)), 1u) << what << ": no call";
  // One pause serves all the entries; a second call arriving during it makes the count 2 and fails
  // the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (CallbackCalls *call : calls)
    EXPECT_EQ(call->count(), 1u) << what;
}

cl_command_queue newInOrderQueue(cl_context context, cl_device_id device) {
  cl_int status = CL_SUCCESS;
  cl_command_queue queue =
      clCreateCommandQueueWithProperties(context, device, nullptr, &status);
  EXPECT_EQ(status, CL_SUCCESS);
  return queue;
}

}  // namespace ksxocl_test
