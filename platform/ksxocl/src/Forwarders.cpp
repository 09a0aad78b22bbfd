// The entry points libKSXOCL passes straight to the system's OpenCL loader.
#include "ObjectCounts.h"
#include "RealOpenCL.h"

#include "Export.h"

#define KSXOCL_FORWARD(ret, name, params, args) \
  KSXOCL_EXPORT CL_API_ENTRY ret CL_API_CALL name params { return ksxocl::real().name args; }

// The last parameter of these is the optional event handed back to the caller.
#define KSXOCL_FORWARD_EVENT(ret, name, params, args)                              \
  KSXOCL_EXPORT CL_API_ENTRY ret CL_API_CALL name params {                         \
    ret status = ksxocl::real().name args;                                         \
    if (status == CL_SUCCESS && event)                                             \
      ksxocl::countCreated(ksxocl::ObjectKind::Event);                             \
    return status;                                                                 \
  }

#define KSXOCL_WRAPPED(ret, name, params, args)

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ClApi.def"
