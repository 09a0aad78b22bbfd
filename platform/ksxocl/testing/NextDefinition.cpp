#include "NextDefinition.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ksxocl_testing {

void *nextDefinition(const char *name) {
  void *next = dlsym(RTLD_NEXT, name);
  if (!next) {
    std::fprintf(stderr, "libKSXOCL_testing: no definition of %s after this library\n", name);
    std::abort();
  }
  return next;
}

namespace {

// Counts are only right when every caller in the process reaches this library's entry
// points first; a program that links libKSXOCL before it would get silently wrong
// counts, so it is stopped at load instead.
__attribute__((constructor)) void checkInFrontOfTheStandIn() {
  Dl_info ours = {}, found = {};
  void *first = dlsym(RTLD_DEFAULT, "clCreateBuffer");
  if (!dladdr(reinterpret_cast<void *>(&checkInFrontOfTheStandIn), &ours) || !first ||
      !dladdr(first, &found) || found.dli_fbase != ours.dli_fbase) {
    std::fprintf(stderr, "libKSXOCL_testing: %s answers OpenCL calls before this library; "
                         "link libKSXOCL_testing before libKSXOCL\n",
                 found.dli_fname ? found.dli_fname : "another library");
    std::abort();
  }
}

}  // namespace
}  // namespace ksxocl_testing
