// The entry points libKSXOCL passes straight to the system's OpenCL loader.
#include "RealOpenCL.h"

#include "Export.h"

#define KSXOCL_FORWARD(ret, name, params, args) \
  KSXOCL_EXPORT CL_API_ENTRY ret CL_API_CALL name params { return ksxocl::real().name args; }

#define KSXOCL_ENQUEUE(ret, name, params, args)
#define KSXOCL_ENQUEUE_WRAPPED(ret, name, params, args)
#define KSXOCL_WRAPPED(ret, name, params, args)

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ClApi.def"
