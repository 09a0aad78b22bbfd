// A launch that stays on the device until the test lets it go. Tests whose precondition
// is "the device is still busy" (a user event fails, a graph is destroyed, a queue is
// released while work runs ahead) enqueue it first and open its gate once their steps
// are done, so "still running" holds by construction however loaded the machine is.
//
// One work-item spins on a word of fine-grained shared memory that the host writes, then
// writes a sequence the host checks: a launch that was dropped, or ended early, shows.
// A bound (KSX_TEST_GATE_BOUND_MS, 60 s by default) opens the gate by itself, so a test
// that never opens it still ends; the test then fails saying so, not with a verdict on
// the code under test.
#ifndef KSX_TESTS_GATED_LAUNCH_H
#define KSX_TESTS_GATED_LAUNCH_H

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class GatedLaunch {
public:
  GatedLaunch(cl_context context, cl_device_id device);
  /// Opens the gate, waits for the launch to end and fails the test if the bound had to
  /// open it.
  ~GatedLaunch();
  GatedLaunch(const GatedLaunch &) = delete;
  GatedLaunch &operator=(const GatedLaunch &) = delete;

  /// Built; `error()` says why not.
  bool ok() const { return error_.empty(); }
  const std::string &error() const { return error_; }

  /// Enqueues and flushes the launch (once); its event is `event`, which the caller may
  /// release early (then set it to null).
  cl_int enqueue(cl_command_queue queue);
  /// Lets the launch run to its end. Call it before waiting for anything behind it.
  void open();
  /// Success while the gate is closed and the launch has not ended: the test's steps
  /// ran with work in flight. Fails with the bound's message when the bound opened the
  /// gate first, and says so when the launch ended with its gate closed.
  ::testing::AssertionResult stillHeld() const;
  /// Success when `event`, which comes after the launch, stays unended for a short
  /// window while the gate is closed: one that ends then ended too early. The window
  /// only bounds how late a fault may show; a sound run passes however long it is.
  ::testing::AssertionResult keepsBack(cl_event event) const;
  /// The launch's output against the host's values (the launch must have ended).
  void expectValues(cl_command_queue queue) const;

  cl_event event = nullptr;

  /// How long the gate stays closed at most, from KSX_TEST_GATE_BOUND_MS.
  static std::chrono::milliseconds bound();
  /// The words the launch writes once open.
  static constexpr size_t kWords = 64;

private:
  void watch();

  std::string error_;
  cl_program program_ = nullptr;
  cl_kernel kernel_ = nullptr;
  cl_mem out_ = nullptr;
  uint32_t *word_ = nullptr; // fine-grained shared memory: 0 closed, 1 open
  cl_context context_;
  bool enqueued_ = false;
  cl_event ownEvent_ = nullptr; // the test may release `event` early

  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  bool openedByBound_ = false;
  std::thread watchdog_;
};

/// The message of a gate its bound opened; tests that cut the bound look for it.
inline constexpr const char *kGateBoundMessage = "the gate was opened by its bound";

#endif // KSX_TESTS_GATED_LAUNCH_H
