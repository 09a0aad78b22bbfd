// The definitions libKSXOCL_testing stands in front of: libKSXOCL's, which follow this
// library in the process's symbol lookup order.
#pragma once

#include <CL/cl.h>

#define KSXOCL_TESTING_EXPORT extern "C" __attribute__((visibility("default"))) CL_API_ENTRY

namespace ksxocl_testing {

// The next definition of `name`; stops the process when there is none, since the call
// could not be answered.
void *nextDefinition(const char *name);

}  // namespace ksxocl_testing

// The next definition of an OpenCL entry point, looked up once.
#define KSXOCL_NEXT(name)                                                                  \
  ([] {                                                                                    \
    static const auto next =                                                               \
        reinterpret_cast<decltype(&::name)>(ksxocl_testing::nextDefinition(#name));        \
    return next;                                                                           \
  }())
