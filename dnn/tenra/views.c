/* views.c - copy views and shape changes: sub-tensor, join, broadcast, reshape, cast,
 * transpose. */
#include "tensor_internal.h"

#include "ksxtenra_shape.h"

#include <stdlib.h>
#include <string.h>

/* Builds records that describe a view or shape change of existing tensors; no element data is
   touched here. The creators check their operands, get a record that starts from a descriptor,
   then adjust its extents, store the parameters and link the operands through inputs. A failed
   check writes a status and returns NULL. Most leave a NULL record to ksxtenraFinishCreate, which
   reports the allocation failure, while the slice creator tests for it at once because its range
   checks write into the record. */
ksxtenraTensor *ksxtenraSubTensor(ksxtenraTensor *x, const uint64_t start[], const uint64_t end[],
                                  const uint64_t step[], int *status)
{
    int rc = ksxtenraCheckOperand(x);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    if (start == NULL || end == NULL || step == NULL)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    /* The record comes first, so an allocation failure wins over a bad range. */
    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_COPY, &x->desc);
    if (record == NULL)
        return ksxtenraFail(status, CL_OUT_OF_HOST_MEMORY);
    for (int32_t i = 0; i < x->desc.ndims; i++) {
        /* The end is inclusive: extent 10 with start 2, end 8, step 3 gives (8 - 2) / 3 + 1 = 3,
           the elements 2, 5 and 8. */
        if (!ksxtenraShapeSliceExtent(x->desc.dims[i], start[i], end[i], step[i],
                                      &record->desc.dims[i])) {
            /* The record has not been handed out yet, so this exit must free it. */
            free(record);
            return ksxtenraFail(status, CL_INVALID_VALUE);
        }
        record->params.copy.start[i] = start[i];
        record->params.copy.end[i] = end[i];
        record->params.copy.step[i] = step[i];
    }
    record->inputs[0] = x;
    return ksxtenraFinishCreate(record, status);
}

/* Both operands need the same number of dimensions and equal extents except along axis. With no
   dimensions, no axis is valid. Mismatched shapes report CL_INVALID_MEM_OBJECT, a bad axis
   CL_INVALID_VALUE. */
ksxtenraTensor *ksxtenraJoinTensor(ksxtenraTensor *a, ksxtenraTensor *b, int axis,
                                   uint64_t joinOffset, uint64_t joinStride, int *status)
{
    int rc = ksxtenraCheckOperand(a);
    if (rc == CL_SUCCESS)
        rc = ksxtenraCheckOperand(b);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    if (a->desc.ndims != b->desc.ndims)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    if (axis < 0 || axis >= a->desc.ndims)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    for (int32_t i = 0; i < a->desc.ndims; i++) {
        if (i != axis && a->desc.dims[i] != b->desc.dims[i])
            return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    }

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_JOIN, &a->desc);
    if (record != NULL) {
        /* The record began with a's shape, so just this extent changes: {2, 3} and {2, 5} joined
           on axis 1 give {2, 8}. */
        record->desc.dims[axis] = a->desc.dims[axis] + b->desc.dims[axis];
        record->params.join.axis = axis;
        record->params.join.joinOffset = joinOffset;
        record->params.join.joinStride = joinStride;
        record->inputs[0] = a;
        record->inputs[1] = b;
    }
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraTensorBroadcast(ksxtenraTensor *x, int axis, uint64_t size, int *status)
{
    int rc = ksxtenraCheckOperand(x);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    /* An axis equal to ndims is allowed and appends the new dimension last. This test runs first,
       so an axis past the end gets its own status even when the operand is already full. */
    if (axis > x->desc.ndims)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    /* The record gains a dimension, so the operand may have at most five. */
    if (axis < 0 || x->desc.ndims >= KSXTENRA_MAX_DIMS)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_BROADCAST, &x->desc);
    if (record != NULL) {
        record->desc.ndims = x->desc.ndims + 1;
        /* Extents below axis are already in place; those from axis on move up one. {4, 5} with
           axis 1 and size 3 becomes {4, 3, 5}. */
        for (int i = KSXTENRA_MAX_DIMS - 1; i > axis; i--)
            record->desc.dims[i] = x->desc.dims[i - 1];
        record->desc.dims[axis] = size;
        record->params.broadcast.axis = axis;
        record->params.broadcast.size = size;
        record->inputs[0] = x;
    }
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraTensorReshape(ksxtenraTensor *x, const ksxtenraDescriptor *desc,
                                      int *status)
{
    int rc = ksxtenraCheckOperand(x);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    /* With the types equal, matching total sizes mean matching element counts, so {2, 6} may
       become {3, 4}. */
    if (desc == NULL || desc->type != x->desc.type)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    int newStatus = CL_SUCCESS, oldStatus = CL_SUCCESS;
    uint64_t newSize = ksxtenraDescriptorTotalSize(desc, &newStatus);
    uint64_t oldSize = ksxtenraDescriptorTotalSize(&x->desc, &oldStatus);
    /* Both statuses are tested as well, so that two failed size computations cannot pass as equal
       sizes. */
    if (newStatus != CL_SUCCESS || oldStatus != CL_SUCCESS || newSize != oldSize)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_RESHAPE, desc);
    if (record != NULL)
        record->inputs[0] = x;
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraTensorCast(ksxtenraTensor *x, uint32_t type, int *status)
{
    if (x == NULL)
        return ksxtenraFail(status, CL_INVALID_MEM_OBJECT);
    /* The dimension limit also keeps the copy loop below inside desc.dims. */
    if (type > KSXTENRA_TYPE_LAST || x->desc.ndims > KSXTENRA_MAX_DIMS)
        return ksxtenraFail(status, CL_INVALID_VALUE);

    ksxtenraDescriptor desc;
    /* Extents past ndims stay zero instead of holding stack contents. */
    memset(&desc, 0, sizeof desc);
    desc.ndims = x->desc.ndims;
    desc.type = type;
    for (int32_t i = 0; i < x->desc.ndims; i++)
        desc.dims[i] = x->desc.dims[i];
    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_CAST, &desc);
    if (record != NULL)
        record->inputs[0] = x;
    return ksxtenraFinishCreate(record, status);
}

ksxtenraTensor *ksxtenraTensorTranspose(ksxtenraTensor *x, const int32_t perm[], int *status)
{
    int rc = ksxtenraCheckOperand(x);
    if (rc != CL_SUCCESS)
        return ksxtenraFail(status, rc);
    if (perm == NULL)
        return ksxtenraFail(status, CL_INVALID_VALUE);
    /* Every entry is checked before any is used, since each one indexes the operand's extents
       below. */
    for (int32_t i = 0; i < x->desc.ndims; i++) {
        if (perm[i] < 0 || perm[i] >= x->desc.ndims)
            return ksxtenraFail(status, CL_INVALID_VALUE);
    }

    ksxtenraTensor *record = ksxtenraNewTensor(KSXTENRA_KIND_TRANSPOSE, &x->desc);
    if (record != NULL) {
        for (int32_t i = 0; i < x->desc.ndims; i++) {
            /* Reads from x, not from the record, whose extents are being overwritten. Output
               dimension i takes input dimension perm[i]: {2, 3, 4} with perm {2, 0, 1} becomes {4,
               2, 3}. */
            record->desc.dims[i] = x->desc.dims[perm[i]];
            record->params.transpose.perm[i] = perm[i];
        }
        record->inputs[0] = x;
    }
    return ksxtenraFinishCreate(record, status);
}
