// What the tests of user events set to a negative status share: the package's LCG
// kernel (PackageModule::storeLcgRoundsAtItsIndex) in the two forms the stand-in
// launches differently; the launch that is still running when a test fails a user event
// is a GatedLaunch (tests/common).
#pragma once

#include "ClSession.h"
#include "gated_launch.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ksxocl_test {

// Work-group size of the launches: 1024 items run in one piece, 1000 in two (992 + 8).
inline constexpr size_t kLcgGroup = 32;

// A program of the LCG kernel (named " "), built; with `barrier` it keeps the caller's
// work-groups. Null when it does not build.
cl_program buildLcgProgram(cl_context context, cl_device_id device, bool barrier);

// The LCG kernel built twice on a session: with a barrier it keeps the caller's
// work-groups; without, the stand-in may run it in larger ones.
class LcgKernels {
public:
  explicit LcgKernels(ClSession &cl) : LcgKernels(cl.context, cl.device) {}
  LcgKernels(cl_context context, cl_device_id device);
  ~LcgKernels();
  LcgKernels(const LcgKernels &) = delete;
  LcgKernels &operator=(const LcgKernels &) = delete;

  bool ok() const { return keepsGroups && mayGrowGroups; }

  cl_kernel keepsGroups = nullptr;
  cl_kernel mayGrowGroups = nullptr;

private:
  std::vector<cl_program> programs_;
};

// A launch of `items` work-items in groups of kLcgGroup into `out`; `rounds` is a buffer
// holding the kernel's round count.
cl_int launchLcg(cl_command_queue queue, cl_kernel kernel, size_t items, cl_mem out,
                 cl_mem rounds, const std::vector<cl_event> &waitList, cl_event *event);

// What a launch of `rounds` rounds writes: word i holds item i's value for i < items,
// the rest keep `pattern`.
std::vector<int> lcgWords(size_t words, size_t items, uint32_t rounds, int pattern);

// A buffer of `words` ints, each `value`.
cl_mem filledBuffer(cl_context context, size_t words, int value);
std::vector<int> readWords(cl_command_queue queue, cl_mem buffer, size_t words);
// Every word against its expected value; a failure names `what`, the number of wrong
// words and the first.
void expectWords(const std::vector<int> &actual, const std::vector<int> &expected,
                 const char *what);

cl_int executionStatus(cl_event event);
cl_uint referenceCount(cl_event event);
cl_command_queue newInOrderQueue(cl_context context, cl_device_id device);
// A queue with CL_QUEUE_PROPERTIES `properties` (0: in order, no profiling).
cl_command_queue newQueue(cl_context context, cl_device_id device,
                          cl_command_queue_properties properties);
// Whether `event` ends (completes or fails) within `bound`, polled without waiting on it:
// a command that never ends fails the test instead of hanging it.
bool endsWithin(cl_event event, std::chrono::milliseconds bound);

// The calls of one callback registered with clSetEventCallback. Tests allocate it and
// free it only once every call they expect has come, so that a late call finds it.
class CallbackCalls {
public:
  cl_int registerOn(cl_event event, cl_int trigger);
  // Counts a call, for callbacks of the test's own that do more.
  void add(cl_event event, cl_int status);
  // Waits up to `bound` for `count` calls; returns the calls made by then.
  size_t waitFor(size_t count, std::chrono::milliseconds bound);
  size_t count();
  // The last call's event and status.
  cl_event event();
  cl_int status();

private:
  static void CL_CALLBACK record(cl_event event, cl_int status, void *data);
  std::mutex mutex_;
  std::condition_variable called_;
  size_t count_ = 0;
  cl_event event_ = nullptr;
  cl_int status_ = 1;
};

// `calls` come once each, and no second call follows within a short settling time (the
// runtime calls back on threads of its own, after the waits return).
void expectCalledOnce(const std::vector<CallbackCalls *> &calls, const char *what);

// One session and its LCG kernels for all tests of a suite.
template <typename Base> class WithLcgKernels : public Base {
protected:
  static void SetUpTestSuite() {
    cl = std::make_unique<ClSession>();
    if (cl->ok())
      kernels = std::make_unique<LcgKernels>(*cl);
  }
  static void TearDownTestSuite() {
    kernels.reset();
    cl.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(cl->ok());
    ASSERT_TRUE(kernels && kernels->ok());
  }

  inline static std::unique_ptr<ClSession> cl;
  inline static std::unique_ptr<LcgKernels> kernels;
};

}  // namespace ksxocl_test
