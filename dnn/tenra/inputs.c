/* inputs.c - graph inputs, whole-input copy views and fixed tensors. */
#include "ksxtenra_shape.h"
#include "tensor_internal.h"

#include <stdlib.h>

ksxtenraTensor *ksxtenraInputCreate(const ksxtenraDescriptor *desc, int *status)
{
    /* The same size rule as every other creator: a shape whose byte size does not
     * fit in 64 bits is refused, never wrapped. */
    uint64_t bytes = 0;
    if (!ksxtenraShapeBytes(desc, &bytes))
        return ksxtenraFail(status, CL_INVALID_VALUE);
    return ksxtenraFinishCreate(ksxtenraNewTensor(KSXTENRA_KIND_INPUT, desc), status);
}

ksxtenraTensor *ksxtenraTensorFromInput(ksxtenraTensor *input, int *status)
{
    int rc = ksxtenraCheckOperand(input);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_COPY, &input->desc);
    if (record != NULL) {
        for (int32_t i = 0; i < input->desc.ndims; i++) {
            record->params.copy.start[i] = 0;
            record->params.copy.end[i] = input->desc.dims[i] - 1;
            record->params.copy.step[i] = 1;
        }
        record->inputs[0] = input;
    }
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraFixedTensorCreate(const ksxtenraDescriptor *desc, size_t byteCount,
                                          const void *data, int *status)
{
    int sizeStatus = CL_SUCCESS;
    uint64_t total = ksxtenraDescriptorTotalSize(desc, &sizeStatus);
    /* A short count is accepted: the record keeps it, so the compiler copies only the
     * bytes the caller vouched for and pads the rest with zeros. */
    if (sizeStatus != CL_SUCCESS || total < byteCount || (data == NULL && total > 0))
        return ksxtenraFail(status, CL_INVALID_VALUE);
    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_FIXED, desc);
    if (record != NULL) {
        record->params.fixed.hostData = data;
        record->params.fixed.byteCount = byteCount;
    }
    return ksxtenraFinishCreate(record, status);
}

int ksxtenraInputDestroy(ksxtenraTensor *input)
{
    free(input);
    return CL_SUCCESS;
}

int ksxtenraTensorDestroy(ksxtenraTensor *tensor)
{
    free(tensor);
    return CL_SUCCESS;
}
