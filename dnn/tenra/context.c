/* context.c - the context record and its configuration flags from application hints. */
#include "alloc.h"
#include "devsvc.h"
#include "tensor_internal.h"

#include <stdlib.h>

/* Module id under which the DNN library opens its hint state. */
#define KSXTENRA_HINT_MODULE 10u

uint32_t ksxtenraGetAppHintFlag(const char *name, uint32_t defaultValue)
{
    void *state = NULL;
    KSXSRVCreateAppHintState(KSXTENRA_HINT_MODULE, NULL, &state);
    if (state == NULL)
        return 0; /* no hint store: every flag is off, whatever its default */
    uint32_t value = defaultValue;
    KSXSRVGetAppHint(state, name, KSXSRV_APPHINT_TYPE_UINT32, &defaultValue, &value);
    KSXSRVFreeAppHintState(KSXTENRA_HINT_MODULE, state);
    return value != 0 ? 1 : 0;
}

ksxtenraContext *ksxtenraContextCreate(cl_context context, cl_device_id device, uint32_t flags,
                                       int *status)
{
    (void)flags;
    ksxtenraContext *record = ksxtenraCalloc(1, sizeof *record);
    if (record == NULL) {
        ksxtenraSetStatus(status, CL_OUT_OF_HOST_MEMORY);
        return NULL;
    }
    record->clContext = context;
    record->clDevice = device;
    record->dumpTensorGraph = ksxtenraGetAppHintFlag("DumpTensorGraph", 0);
    record->dumpSPIR = ksxtenraGetAppHintFlag("DumpSPIR", 0);
    record->reuseBuffers = ksxtenraGetAppHintFlag("ReuseBuffers", 1);
    record->printBuffers = ksxtenraGetAppHintFlag("PrintBuffers", 0);
    if (device != NULL) {
        cl_int rc = clRetainDevice(device);
        if (rc != CL_SUCCESS) {
            free(record);
            ksxtenraSetStatus(status, rc);
            return NULL;
        }
    }
    return record; /* the status is written only on failure */
}

int ksxtenraContextDestroy(ksxtenraContext *context)
{
    if (context == NULL)
        return CL_SUCCESS;
    if (context->clDevice != NULL)
        clReleaseDevice(context->clDevice);
    free(context);
    return CL_SUCCESS;
}
