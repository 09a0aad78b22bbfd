// Texts of the services error codes.
#include "devsvc.h"

// Maps each services error code to a fixed text that starts with the code's name. The texts are
// string literals, so the pointer stays valid for the whole run and the caller must not free or
// change it.
extern "C" const char *KSXSRVGetErrorString(KSXSRV_ERROR error)
{
  switch (error) {
  case KSXSRV_OK: return "KSXSRV_OK: success";
  case KSXSRV_ERROR_INVALID_PARAMS: return "KSXSRV_ERROR_INVALID_PARAMS: invalid parameters";
  case KSXSRV_ERROR_OUT_OF_MEMORY: return "KSXSRV_ERROR_OUT_OF_MEMORY: out of memory";
  case KSXSRV_ERROR_UNKNOWN_HEAP: return "KSXSRV_ERROR_UNKNOWN_HEAP: no heap of that name";
  case KSXSRV_ERROR_INVALID_HANDLE: return "KSXSRV_ERROR_INVALID_HANDLE: unknown or destroyed handle";
  case KSXSRV_ERROR_TIMEOUT: return "KSXSRV_ERROR_TIMEOUT: the wait timed out";
  case KSXSRV_ERROR_BAD_ALIGNMENT: return "KSXSRV_ERROR_BAD_ALIGNMENT: alignment is not a power of two";
  case KSXSRV_ERROR_MAPPING: return "KSXSRV_ERROR_MAPPING: wrong mapping state";
  case KSXSRV_ERROR_OBJECTS_LIVE: return "KSXSRV_ERROR_OBJECTS_LIVE: objects were still alive";
  case KSXSRV_ERROR_INVALID_COMMAND: return "KSXSRV_ERROR_INVALID_COMMAND: the command was refused";
  case KSXSRV_ERROR_NOT_SUPPORTED: return "KSXSRV_ERROR_NOT_SUPPORTED: not supported by this library";
  case KSXSRV_ERROR_NO_CONNECTION: return "KSXSRV_ERROR_NO_CONNECTION: no connection to the services";
  // A value outside the list, such as a number cast to the type, still gets a text, so the result
  // is never null.
  default: return "KSXSRV_ERROR_UNKNOWN: unknown error code";
  }
}
