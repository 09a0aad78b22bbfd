/* binding.c - binding descriptors: input records -> the OpenCL buffers bound to them. */
#include "alloc.h"
#include "tensor_internal.h"

#include <stdlib.h>

/* Keeps a map from input records to OpenCL buffers in a descriptor that is created, filled and
   then destroyed. Creation reports failure through status and a NULL result, while the other calls
   return an OpenCL code. */
ksxtenraBindingDescriptor *ksxtenraBindingDescriptorCreate(int *status)
{
    ksxtenraBindingDescriptor *binding = ksxtenraCalloc(1, sizeof *binding);
    if (binding == NULL) {
        ksxtenraSetStatus(status, CL_OUT_OF_HOST_MEMORY);
        return NULL;
    }
    ksxtenraPtrMapInit(binding);
    ksxtenraSetStatus(status, CL_SUCCESS);
    return binding;
}

int ksxtenraBindingAdd(ksxtenraBindingDescriptor *binding, ksxtenraTensor *input, cl_mem buffer)
{
    if (binding == NULL)
        return CL_INVALID_VALUE;
    if (input == NULL)
        return CL_INVALID_MEM_OBJECT;
    void **bound = ksxtenraPtrMapFind(binding, input);
    /* Overwriting the found slot makes the last buffer bound to an input win, without a second
       entry. */
    if (bound != NULL) {
        *bound = buffer;
        return CL_SUCCESS;
    }
    /* The map holds no OpenCL reference; the buffer stays the caller's. */
    if (!ksxtenraPtrMapInsert(binding, input, buffer))
        return CL_OUT_OF_HOST_MEMORY;
    return CL_SUCCESS;
}

int ksxtenraBindingDescriptorDestroy(ksxtenraBindingDescriptor *binding)
{
    if (binding == NULL)
        return CL_SUCCESS;
    /* The map lives inside the descriptor, so it must be cleared before the descriptor is freed. */
    ksxtenraPtrMapClear(binding);
    free(binding);
    return CL_SUCCESS;
}
