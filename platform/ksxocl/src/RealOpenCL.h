// The system's OpenCL ICD loader, opened once, with one pointer per API entry.
#pragma once

#include <CL/cl.h>

namespace ksxocl {

struct RealOpenCL {
#define KSXOCL_ENTRY(ret, name, params, args) ret(CL_API_CALL *name) params = nullptr;
#include "ClApiEntries.def"
};

// The loaded table. An entry the loader lacks stays null; if the loader itself cannot
// be opened the process stops with a message, as no OpenCL call could be answered.
const RealOpenCL &real();

}  // namespace ksxocl
