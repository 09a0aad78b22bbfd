/*
 * Holds a one-item kernel in a spin loop until the host stores 1 in a shared word, so a test has
 * work in flight while it runs its steps. The constructor prepares kernel, word and output buffer
 * and keeps a failure as text; enqueue starts the launch and a watchdog thread. The 1 comes from
 * open, from the watchdog or, with a bound of 0, from enqueue, under the mutex that also guards
 * open_ and openedByBound_. The destructor waits for the launch before it frees what the kernel
 * uses.
 */
#include "gated_launch.h"

#include <cstdlib>
#include <vector>

namespace {

// One work-item: it waits for the host's word, then writes an LCG sequence. The word is
// read through a volatile pointer, so every round loads it from the shared memory.
const char *kGateSource =
    "kernel void gate(volatile global uint *word, global uint *out, uint words) {\n"
    "  while (word[0] == 0u)\n"
    "    ;\n"
    "  uint a = 7u;\n"
    "  for (uint i = 0; i < words; ++i) {\n"
    "    a = a * 1664525u + 1013904223u;\n"
    "    out[i] = a;\n"
    "  }\n"
    "}\n";

constexpr uint32_t kUnwritten = 0xDEADBEEFu;

// Repeats the kernel's recurrence on the host; uint32_t wraps modulo 2^32 just as the kernel's
// uint does, so the words must match exactly. From a = 7 the first word is 7 * 1664525 +
// 1013904223 = 1025555898.
std::vector<uint32_t> expectedWords() {
  std::vector<uint32_t> words(GatedLaunch::kWords);
  uint32_t a = 7u;
  for (uint32_t &word : words)
    word = a = a * 1664525u + 1013904223u;
  return words;
}

cl_int executionStatus(cl_event event) {
  // Starts out negative, so a query that fails without writing a status reads as an ended launch
  // to callers that test <= CL_COMPLETE.
  cl_int status = CL_INVALID_VALUE;
  clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof status, &status, nullptr);
  return status;
}

} // namespace

std::chrono::milliseconds GatedLaunch::bound() {
  // 0 opens the gate at once: the fault fixture that shows which tests rely on it.
  const char *text = std::getenv("KSX_TEST_GATE_BOUND_MS");
  char *end = nullptr;
  const long milliseconds = text ? std::strtol(text, &end, 10) : -1;
  // The whole text must be a non-negative number: "250" gives 250 ms, while unset, empty, "5s" and
  // "-1" give 60000.
  const bool given = text && *text && *end == '\0' && milliseconds >= 0;
  return std::chrono::milliseconds(given ? milliseconds : 60000);
}

GatedLaunch::GatedLaunch(cl_context context, cl_device_id device) : context_(context) {
  cl_device_svm_capabilities svm = 0;
  clGetDeviceInfo(device, CL_DEVICE_SVM_CAPABILITIES, sizeof svm, &svm, nullptr);
  if (!(svm & CL_DEVICE_SVM_FINE_GRAIN_BUFFER)) {
    error_ = "the device offers no fine-grained shared memory for the gate's word";
    return;
  }
  word_ = static_cast<uint32_t *>(clSVMAlloc(
      context, CL_MEM_READ_WRITE | CL_MEM_SVM_FINE_GRAIN_BUFFER, sizeof(uint32_t), 0));
  if (!word_) {
    error_ = "clSVMAlloc of the gate's word failed";
    return;
  }
  // The allocation has no defined content, and any non-zero word would let the kernel through at
  // once.
  __atomic_store_n(word_, 0u, __ATOMIC_SEQ_CST);
  cl_int rc = CL_SUCCESS;
  program_ = clCreateProgramWithSource(context, 1, &kGateSource, nullptr, &rc);
  if (rc != CL_SUCCESS || clBuildProgram(program_, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
    error_ = "the gate kernel does not build";
    return;
  }
  kernel_ = clCreateKernel(program_, "gate", &rc);
  // Fills the buffer with a marker, so the output of a launch that never ran differs from the
  // expected sequence. The create call copies it, so the vector may die with this scope.
  const std::vector<uint32_t> unwritten(kWords, kUnwritten);
  out_ = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, kWords * 4,
                        const_cast<uint32_t *>(unwritten.data()), &rc);
  const cl_uint words = kWords;
  if (!kernel_ || !out_ || clSetKernelArgSVMPointer(kernel_, 0, word_) != CL_SUCCESS ||
      clSetKernelArg(kernel_, 1, sizeof out_, &out_) != CL_SUCCESS ||
      clSetKernelArg(kernel_, 2, sizeof words, &words) != CL_SUCCESS)
    error_ = "the gate kernel's arguments could not be set";
}

GatedLaunch::~GatedLaunch() {
  // Opening first keeps the join short: a closed gate would hold the watchdog until the bound runs
  // out.
  open();
  if (watchdog_.joinable())
    watchdog_.join();
  // The launch reads the word until it ends, also when the caller let go of `event`.
  if (ownEvent_) {
    clWaitForEvents(1, &ownEvent_);
    clReleaseEvent(ownEvent_);
  }
  if (event)
    clReleaseEvent(event);
  if (openedByBound_)
    ADD_FAILURE() << kGateBoundMessage << " (" << bound().count()
                  << " ms): the test did not open it in time";
  if (out_)
    clReleaseMemObject(out_);
  if (kernel_)
    clReleaseKernel(kernel_);
  if (program_)
    clReleaseProgram(program_);
  if (word_)
    clSVMFree(context_, word_);
}

cl_int GatedLaunch::enqueue(cl_command_queue queue) {
  if (!ok() || enqueued_)
    return CL_INVALID_OPERATION;
  const size_t one = 1;
  cl_int rc = clEnqueueNDRangeKernel(queue, kernel_, 1, nullptr, &one, &one, 0, nullptr, &event);
  // An unflushed launch may stay queued on the host, and then the device would not be busy.
  if (rc == CL_SUCCESS)
    rc = clFlush(queue);
  if (rc == CL_SUCCESS) {
    enqueued_ = true;
    clRetainEvent(event);
    ownEvent_ = event;
    watchdog_ = std::thread([this] { watch(); });
    if (bound().count() == 0) {
      // Opened before the caller's next step, not whenever the watchdog runs.
      std::lock_guard<std::mutex> lock(mutex_);
      openedByBound_ = open_ = true;
      __atomic_store_n(word_, 1u, __ATOMIC_SEQ_CST);
    }
  }
  return rc;
}

void GatedLaunch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait gives up the mutex, so open can get in; it returns false only when the bound passed
  // with open_ still false.
  if (opened_.wait_for(lock, bound(), [this] { return open_; }))
    return; // the test opened it, or the bound was 0 and enqueue did
  openedByBound_ = true;
  open_ = true;
  __atomic_store_n(word_, 1u, __ATOMIC_SEQ_CST);
}

void GatedLaunch::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_ || !word_)
    return;
  open_ = true;
  __atomic_store_n(word_, 1u, __ATOMIC_SEQ_CST);
  opened_.notify_all();
}

::testing::AssertionResult GatedLaunch::stillHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked before open_, which the bound sets too; otherwise a bound that ran out would be blamed
  // on the test.
  if (openedByBound_)
    return ::testing::AssertionFailure()
           << kGateBoundMessage << " (" << bound().count()
           << " ms) before the test's steps were done, so they did not run with work in flight";
  if (!enqueued_)
    return ::testing::AssertionFailure() << "the gated launch was not enqueued";
  if (open_)
    return ::testing::AssertionFailure() << "the test opened the gate before asking";
  const cl_int status = executionStatus(ownEvent_);
  // CL_COMPLETE is 0, running, submitted and queued are 1 to 3, and errors are negative, so this
  // catches both a normal and a failed end.
  if (status <= CL_COMPLETE)
    return ::testing::AssertionFailure()
           << "the gated launch ended (status " << status << ") while its gate was closed";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult GatedLaunch::keepsBack(cl_event event) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const cl_int status = executionStatus(event);
    if (status <= CL_COMPLETE) {
      ::testing::AssertionResult held = stillHeld();
      // The bound may have opened the gate meanwhile; then the event was free to end, and that is
      // reported instead.
      if (!held)
        return held;
      return ::testing::AssertionFailure()
             << "it ended (status " << status << ") while the gate held the launch ahead of it";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return ::testing::AssertionSuccess();
}

void GatedLaunch::expectValues(cl_command_queue queue) const {
  std::vector<uint32_t> got(kWords);
  ASSERT_EQ(clEnqueueReadBuffer(queue, out_, CL_TRUE, 0, kWords * 4, got.data(), 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  const std::vector<uint32_t> want = expectedWords();
  size_t wrong = 0, first = kWords;
  // The post-increment lets only the first mismatch set first: errors at 3 and 9 give wrong = 2
  // and first = 3.
  for (size_t i = 0; i < kWords; ++i)
    if (got[i] != want[i] && wrong++ == 0)
      first = i;
  EXPECT_EQ(wrong, 0u) << "gated launch: " << wrong << " words wrong, the first at " << first;
}
