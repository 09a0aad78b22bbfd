// The tests' one way to build a tensor descriptor: the type, ndims the number of
// extents given, every other field zero.
#ifndef KSX_TESTS_TENRA_DESCRIPTOR_H
#define KSX_TESTS_TENRA_DESCRIPTOR_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ksxtenra.h"

inline ksxtenraDescriptor Desc(uint32_t type, std::initializer_list<uint64_t> dims)
{
    ksxtenraDescriptor desc;
    std::memset(&desc, 0, sizeof desc);
    desc.type = type;
    for (uint64_t extent : dims)
        desc.dims[desc.ndims++] = extent;
    return desc;
}

#endif
