/* descriptor.c - descriptor queries and the record helpers every creator uses. */
#include "alloc.h"
#include "ksxtenra_shape.h"
#include "tensor_internal.h"

#include <string.h>

uint64_t ksxtenraElementSize(uint32_t type)
{
    return ksxtenraShapeElementSize(type);
}

uint64_t ksxtenraDescriptorTotalSize(const ksxtenraDescriptor *desc, int *status)
{
    ksxtenraSetStatus(status, CL_SUCCESS);
    /* A size that reads past dims or does not fit in 64 bits is no size at all:
     * reporting it lets callers reject the shape instead of trusting a wrapped value. */
    if (desc == NULL || desc->ndims > KSXTENRA_MAX_DIMS) {
        ksxtenraSetStatus(status, CL_INVALID_VALUE);
        return 0;
    }
    uint64_t elements = 0, size = 0;
    if (!ksxtenraShapeElements(desc->dims, desc->ndims > 0 ? desc->ndims : 0, &elements) ||
        __builtin_mul_overflow(elements, ksxtenraElementSize(desc->type), &size)) {
        ksxtenraSetStatus(status, CL_INVALID_VALUE);
        return 0;
    }
    return size;
}

ksxtenraDescriptor ksxtenraTensorDescriptor(const ksxtenraTensor *tensor, int *status)
{
    ksxtenraDescriptor desc;
    memset(&desc, 0, sizeof desc);
    if (tensor == NULL) {
        ksxtenraSetStatus(status, CL_INVALID_MEM_OBJECT);
        return desc;
    }
    ksxtenraSetStatus(status, CL_SUCCESS);
    return tensor->desc;
}

int ksxtenraCheckOperand(const ksxtenraTensor *x)
{
    if (x == NULL)
        return CL_INVALID_MEM_OBJECT;
    if (x->desc.ndims > KSXTENRA_MAX_DIMS)
        return CL_INVALID_VALUE;
    return CL_SUCCESS;
}

ksxtenraTensor *ksxtenraNewTensor(ksxtenraTensorKind kind, const ksxtenraDescriptor *desc)
{
    ksxtenraTensor *record = ksxtenraCalloc(1, sizeof *record);
    if (record == NULL)
        return NULL;
    record->desc = *desc;
    record->kind = kind;
    return record;
}

ksxtenraTensor *ksxtenraFinishCreate(ksxtenraTensor *record, int *status)
{
    ksxtenraSetStatus(status, record != NULL ? CL_SUCCESS : CL_OUT_OF_HOST_MEMORY);
    return record;
}
