// Helpers to build descriptors and expected records, and to print records readably.
#ifndef TENRA_TESTS_TENSOR_RECORDS_H
#define TENRA_TESTS_TENSOR_RECORDS_H

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>

#include "ksxtenra.h"
#include "tenra_descriptor.h"


// A descriptor with an explicit ndims; the extents fill dims from 0 (they may run past
// ndims, as carried extents, or fall short of it).
inline ksxtenraDescriptor RawDesc(int32_t ndims, uint32_t type, std::initializer_list<uint64_t> dims)
{
    ksxtenraDescriptor d = Desc(type, dims);
    d.ndims = ndims;
    return d;
}

// A zero-filled record as a creator would leave it before setting its fields.
inline ksxtenraTensor Record(uint32_t kind, const ksxtenraDescriptor &desc)
{
    ksxtenraTensor t;
    std::memset(&t, 0, sizeof t);
    t.desc = desc;
    t.kind = kind;
    return t;
}

inline std::string Describe(const ksxtenraTensor &t)
{
    std::ostringstream out;
    out << "kind " << t.kind << " ndims " << t.desc.ndims << " type " << t.desc.type << " dims [";
    for (int i = 0; i < KSXTENRA_MAX_DIMS; i++)
        out << (i ? "," : "") << t.desc.dims[i];
    out << "] inputs " << t.inputs[0] << "," << t.inputs[1] << " params";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&t.params);
    char hex[4];
    for (size_t i = 0; i < sizeof t.params; i++) {
        if (i % 8 == 0)
            out << ' ';
        std::snprintf(hex, sizeof hex, "%02x", p[i]);
        out << hex;
    }
    return out.str();
}

// Whole-record equality: creators zero-fill, so unset fields and padding compare too.
inline bool SameRecord(const ksxtenraTensor &a, const ksxtenraTensor &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

#endif
