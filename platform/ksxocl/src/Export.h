// Marks a function of the OpenCL API (or of ksxocl_testing.h) exported by libKSXOCL.
#pragma once

#include <CL/cl.h>

#define KSXOCL_EXPORT extern "C" __attribute__((visibility("default"))) CL_API_ENTRY
