// Marks a function of the OpenCL API exported by libKSXOCL.
#pragma once

#include <CL/cl.h>

#define KSXOCL_EXPORT extern "C" __attribute__((visibility("default"))) CL_API_ENTRY
