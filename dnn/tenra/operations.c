/* operations.c - operation nodes: unary, binary, pooling, 2-D convolution and LRN. */
#include "tensor_internal.h"

#include "ksxtenra_shape.h"

/* Twice a pad, formed in 32 bits as the shape checks and output extents take it. */
static uint64_t DoubledPad(uint32_t pad)
{
    return (uint32_t)(2u * pad);
}

/* Windows of one dimension over its padded extent (padding and any partial-max room
 * included); none where the extent is 0 and leaves no room (ksxtenraShapeNoWindows). */
static uint64_t WindowCount(uint64_t extent, uint64_t window, uint32_t stride, uint32_t pad,
                            uint64_t padded)
{
    if (ksxtenraShapeNoWindows(extent, window, DoubledPad(pad)))
        return 0;
    return (padded - window) / stride + 1;
}

/* Whether a filter extent fits the padded input extent (or has no room to be placed). */
static int FilterFits(uint64_t extent, uint64_t filter, uint32_t pad)
{
    return ksxtenraShapeNoWindows(extent, filter, DoubledPad(pad)) ||
           filter <= extent + DoubledPad(pad);
}

ksxtenraTensor *ksxtenraNodeAddUnary(ksxtenraTensor *x, uint32_t op, int *status)
{
    int rc = ksxtenraCheckOperand(x);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_UNARY, &x->desc);
    if (record != NULL) {
        record->params.unary.op = op;
        record->inputs[0] = x;
    }
    return ksxtenraFinishCreate(record, status);
}

/* Whether a and b fit the binary op: a matrix product needs at least two dimensions and
 * a's columns matching b's rows (batch extents are not compared); every other op needs
 * equal shapes. Types are checked later, in lowering. */
static int BinaryShapesMatch(const ksxtenraDescriptor *a, const ksxtenraDescriptor *b, uint32_t op)
{
    if (a->ndims != b->ndims)
        return 0;
    if (op == KSXTENRA_BINARY_MATMUL)
        return a->ndims > 1 && a->dims[a->ndims - 1] == b->dims[b->ndims - 2];
    for (int32_t i = 0; i < a->ndims; i++) {
        if (a->dims[i] != b->dims[i])
            return 0;
    }
    return 1;
}

ksxtenraTensor *ksxtenraNodeAddBinary(ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op,
                                      int *status)
{
    int rc = ksxtenraCheckOperand(a);
    if (rc == CL_SUCCESS)
        rc = ksxtenraCheckOperand(b);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    if (!BinaryShapesMatch(&a->desc, &b->desc, op))
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_BINARY, &a->desc);
    if (record != NULL) {
        if (op == KSXTENRA_BINARY_MATMUL)
            record->desc.dims[a->desc.ndims - 1] = b->desc.dims[b->desc.ndims - 1];
        record->params.binary.op = op;
        record->inputs[0] = a;
        record->inputs[1] = b;
    }
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraNodeAddPooling(ksxtenraTensor *x, const uint32_t window[],
                                       const uint32_t stride[], const uint32_t pad[], uint32_t op,
                                       int *status)
{
    if (x == NULL)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    /* The window, stride and pad arrays of the record hold four dimensions. */
    if (window == NULL || stride == NULL || pad == NULL ||
        x->desc.ndims > KSXTENRA_MAX_POOL_DIMS)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    for (int32_t i = 0; i < x->desc.ndims; i++) {
        const uint64_t extent = x->desc.dims[i];
        if (window[i] == 0 ||
            (!ksxtenraShapeNoWindows(extent, window[i], DoubledPad(pad[i])) &&
             window[i] > extent + DoubledPad(pad[i])))
            return ksxtenraFail(status, CL_INVALID_VALUE);
        if (stride[i] == 0)
            return ksxtenraFail(status, CL_INVALID_VALUE);
    }

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_POOLING, &x->desc);
    if (record == NULL)
        return ksxtenraFail(status, CL_OUT_OF_HOST_MEMORY);
    ksxtenraPoolingParams *p = &record->params.pooling;
    p->op = op == KSXTENRA_POOLING_MAX_PARTIAL ? KSXTENRA_POOLING_MAX : op;
    for (int i = 0; i < KSXTENRA_MAX_POOL_DIMS; i++) {
        p->window[i] = 1;
        p->stride[i] = 1;
    }
    for (int32_t i = 0; i < x->desc.ndims; i++) {
        uint64_t padded = x->desc.dims[i] + DoubledPad(pad[i]);
        /* A partial max keeps a last window that runs past the padded edge. */
        if (op == KSXTENRA_POOLING_MAX_PARTIAL)
            padded += stride[i] - 1u;
        record->desc.dims[i] = WindowCount(x->desc.dims[i], window[i], stride[i], pad[i], padded);
        p->window[i] = window[i];
        p->stride[i] = stride[i];
        p->pad[i] = pad[i];
    }
    record->inputs[0] = x;
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraNodeAddConvolution2d(ksxtenraTensor *input, ksxtenraTensor *filter,
                                             const uint32_t stride[2], const uint32_t pad[2],
                                             int *status)
{
    if (input == NULL || filter == NULL)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    if (stride == NULL || pad == NULL)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    const ksxtenraDescriptor *in = &input->desc;
    const ksxtenraDescriptor *f = &filter->desc;
    if (in->ndims != 4 || f->ndims != 4 || in->dims[1] != f->dims[1] ||
        !FilterFits(in->dims[2], f->dims[2], pad[0]) || !FilterFits(in->dims[3], f->dims[3], pad[1]))
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    if (stride[0] == 0 || stride[1] == 0)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    ksxtenraDescriptor out = {0};
    out.ndims = 4;
    out.type = in->type;
    out.dims[0] = in->dims[0];
    out.dims[1] = f->dims[0];
    for (int i = 0; i < 2; i++)
        out.dims[2 + i] = WindowCount(in->dims[2 + i], f->dims[2 + i], stride[i], pad[i],
                                      in->dims[2 + i] + DoubledPad(pad[i]));
    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_CONVOLUTION, &out);
    if (record != NULL) {
        ksxtenraPoolingParams *p = &record->params.convolution;
        p->op = KSXTENRA_CONVOLUTION_IM2COL;
        for (int i = 0; i < 2; i++) {
            p->stride[i] = stride[i];
            p->pad[i] = pad[i];
        }
        record->inputs[0] = filter;
        record->inputs[1] = input;
    }
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraNodeAddLRN(ksxtenraTensor *x, uint32_t region, size_t size, float alpha,
                                   float beta, int *status)
{
    if (x == NULL)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    if (region != KSXTENRA_LRN_ACROSS)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    if (x->desc.ndims != 4)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    /* Over no channels any size gives the same empty result. */
    if (x->desc.dims[1] < size && x->desc.dims[1] != 0)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_LRN, &x->desc);
    if (record != NULL) {
        record->params.lrn.op = KSXTENRA_LRN_ACROSS;
        record->params.lrn.size = size;
        record->params.lrn.alpha = alpha;
        record->params.lrn.beta = beta;
        record->inputs[0] = x;
    }
    return ksxtenraFinishCreate(record, status);
}
