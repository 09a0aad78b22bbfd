/* Names of OpenCL status codes and device types, and the failed-call report. */
#include <stdio.h>

#include "cl_selftest.h"

/* Maps a status to a constant string by negating it into a table index: -5 reads names[5] and
   gives "CL_OUT_OF_RESOURCES". The strings are static, so callers must not free them. */
const char *ErrorCodeToString(cl_int code)
{
    /* Indexed by -code for the codes 0 to -63; gaps are unnamed. */
    static const char *const names[64] = {
        [0] = "CL_SUCCESS",
        [1] = "CL_DEVICE_NOT_FOUND",
        [2] = "CL_DEVICE_NOT_AVAILABLE",
        [3] = "CL_COMPILER_NOT_AVAILABLE",
        [4] = "CL_MEM_OBJECT_ALLOCATION_FAILURE",
        [5] = "CL_OUT_OF_RESOURCES",
        [6] = "CL_OUT_OF_HOST_MEMORY",
        [7] = "CL_PROFILING_INFO_NOT_AVAILABLE",
        [8] = "CL_MEM_COPY_OVERLAP",
        [9] = "CL_IMAGE_FORMAT_MISMATCH",
        [10] = "CL_IMAGE_FORMAT_NOT_SUPPORTED",
        [11] = "CL_BUILD_PROGRAM_FAILURE",
        [12] = "CL_MAP_FAILURE",
        [14] = "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST",
        [30] = "CL_INVALID_VALUE",
        [31] = "CL_INVALID_DEVICE_TYPE",
        [32] = "CL_INVALID_PLATFORM",
        [33] = "CL_INVALID_DEVICE",
        [34] = "CL_INVALID_CONTEXT",
        [35] = "CL_INVALID_QUEUE_PROPERTIES",
        [36] = "CL_INVALID_COMMAND_QUEUE",
        [37] = "CL_INVALID_HOST_PTR",
        [38] = "CL_INVALID_MEM_OBJECT",
        [39] = "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
        [40] = "CL_INVALID_IMAGE_SIZE",
        [41] = "CL_INVALID_SAMPLER",
        [42] = "CL_INVALID_BINARY",
        [43] = "CL_INVALID_BUILD_OPTIONS",
        [44] = "CL_INVALID_PROGRAM",
        [45] = "CL_INVALID_PROGRAM_EXECUTABLE",
        [46] = "CL_INVALID_KERNEL_NAME",
        [47] = "CL_INVALID_KERNEL_DEFINITION",
        [48] = "CL_INVALID_KERNEL",
        [49] = "CL_INVALID_ARG_INDEX",
        [50] = "CL_INVALID_ARG_VALUE",
        [51] = "CL_INVALID_ARG_SIZE",
        [52] = "CL_INVALID_KERNEL_ARGS",
        [53] = "CL_INVALID_WORK_DIMENSION",
        [54] = "CL_INVALID_WORK_GROUP_SIZE",
        [55] = "CL_INVALID_WORK_ITEM_SIZE",
        [56] = "CL_INVALID_GLOBAL_OFFSET",
        [57] = "CL_INVALID_EVENT_WAIT_LIST",
        [58] = "CL_INVALID_EVENT",
        [59] = "CL_INVALID_OPERATION",
        [60] = "CL_INVALID_GL_OBJECT",
        [61] = "CL_INVALID_BUFFER_SIZE",
        [62] = "CL_INVALID_MIP_LEVEL",
        [63] = "CL_INVALID_GLOBAL_WORK_SIZE",
    };
    /* The range tests must come before the lookup, since they keep -code within 0 to 63 and stop
       the most negative cl_int from being negated. Gaps are NULL in the table, so -13 passes the
       range tests and is caught by the last one. */
    if (code > 0 || code < -63 || !names[-code])
        return "Unknown Error Code";
    return names[-code];
}

/* The type is a bit field, but only exact single values are matched: a device reporting CPU and
   GPU together (2 | 4 = 6) falls through to the unknown text. */
const char *DeviceTypeToString(cl_device_type type)
{
    switch (type) {
    case CL_DEVICE_TYPE_DEFAULT:
        return "CL_DEVICE_TYPE_DEFAULT";
    case CL_DEVICE_TYPE_CPU:
        return "CL_DEVICE_TYPE_CPU";
    case CL_DEVICE_TYPE_GPU:
        return "CL_DEVICE_TYPE_GPU";
    case CL_DEVICE_TYPE_ACCELERATOR:
        return "CL_DEVICE_TYPE_ACCELERATOR";
    default:
        return "Unknown Device Type";
    }
}

void ReportCallFailure(const char *testName, const char *stepName, int line,
                       const char *function, cl_int status)
{
    /* The status appears by name and as the hex of its 32-bit pattern, so -5 prints as fffffffb;
       the cast gives %x the unsigned argument it requires. */
    printf("%s:%s:%d: call to %s aborted with error %s (%08x)\n", testName, stepName, line,
           function, ErrorCodeToString(status), (unsigned)status);
    /* Flushed at once so the report is not left in the stdio buffer if the process later dies
       abnormally. */
    fflush(stdout);
}
