// Linked into every test program of the ThreadSanitizer build.
//
// PoCL takes two events' locks in one order when a command is enqueued with a wait
// list and in the other when a failed user event fails the commands that wait for it.
// libKSXOCL never lets the two run at once (every enqueue holds a shared turn, a
// failure is handed on with the turn held alone), but ThreadSanitizer cannot see a
// lock that keeps two others apart, and PoCL's own frames carry no symbols a
// suppression could name. So a lock-order report is let pass here only when every lock
// of its cycle is taken directly by PoCL's code: a cycle with any other lock in it
// (ours, the loader's, the C++ library's) is reported as always.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

extern "C" int __tsan_get_report_data(void *report, const char **description, int *count,
                                      int *stack_count, int *mop_count, int *loc_count,
                                      int *mutex_count, int *thread_count,
                                      int *unique_tid_count, void **sleep_trace,
                                      unsigned long trace_size);
extern "C" int __tsan_get_report_stack(void *report, unsigned long idx, void **trace,
                                       unsigned long trace_size);

namespace {

bool inLibrary(void *pc, const char *name) {
  Dl_info info;
  return dladdr(pc, &info) && info.dli_fname && std::strstr(info.dli_fname, name);
}

// The first frame of `trace` outside the sanitizer's runtime (its interceptor of
// pthread_mutex_lock comes first) lies in PoCL.
bool takenByTheRuntime(void *const *trace, unsigned long frames) {
  for (unsigned long i = 0; i < frames && trace[i]; ++i)
    if (!inLibrary(trace[i], "libtsan.so"))
      return inLibrary(trace[i], "libpocl.so");
  return false;
}

bool onlyRuntimeLocks(void *report) {
  const char *description = nullptr;
  int count = 0, stacks = 0, mops = 0, locs = 0, mutexes = 0, threads = 0, tids = 0;
  void *sleep = nullptr;
  if (!__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locs, &mutexes,
                              &threads, &tids, &sleep, 1) ||
      !description || std::strcmp(description, "lock-order-inversion") != 0 || stacks == 0)
    return false;
  for (int i = 0; i < stacks; ++i) {
    void *trace[16] = {};
    if (!__tsan_get_report_stack(report, i, trace, 16) || !takenByTheRuntime(trace, 16))
      return false;
  }
  return true;
}

}  // namespace

// The sanitizer's hook for every report: true drops it.
namespace __tsan {
struct ReportDesc;
bool OnReport(const ReportDesc *rep, bool suppressed) {
  if (suppressed)
    return true;
  if (!onlyRuntimeLocks(const_cast<ReportDesc *>(rep)))
    return false;
  static bool told = false;  // reports come one at a time, under the sanitizer's lock
  if (!told)
    std::fputs("ThreadSanitizer: lock-order inversions among PoCL's own locks let pass "
               "(tests/sanitizers/runtime_lock_order.cpp)\n",
               stderr);
  told = true;
  return true;
}
}  // namespace __tsan
