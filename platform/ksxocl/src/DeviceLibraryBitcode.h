// The device builtin library, compiled at build time and embedded in libKSXOCL.
#pragma once

#include <cstddef>

extern const unsigned char ksxocl_device_library64[];
extern const size_t ksxocl_device_library64_size;
extern const unsigned char ksxocl_device_library32[];
extern const size_t ksxocl_device_library32_size;
