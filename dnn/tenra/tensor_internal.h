/*
 * tensor_internal.h - helpers shared by the creators of libKSXTENRA.
 */
#ifndef KSXTENRA_TENSOR_INTERNAL_H
#define KSXTENRA_TENSOR_INTERNAL_H

#include "ksxtenra.h"

static inline void ksxtenraSetStatus(int *status, int code)
{
    if (status != NULL)
        *status = code;
}

/* Reports a failed check: writes the status and gives the creator's NULL result. */
static inline ksxtenraTensor *ksxtenraFail(int *status, int code)
{
    ksxtenraSetStatus(status, code);
    return NULL;
}

/* Bytes per element of a data type; 0 for a code above KSXTENRA_TYPE_LAST. */
uint64_t ksxtenraElementSize(uint32_t type);

/* Status for an operand that a creator is about to read: CL_INVALID_MEM_OBJECT for
 * none, CL_INVALID_VALUE for more dimensions than a descriptor holds, else 0. */
int ksxtenraCheckOperand(const ksxtenraTensor *x);

/* A zero-filled record of the given kind with the given shape, or NULL. */
ksxtenraTensor *ksxtenraNewTensor(ksxtenraTensorKind kind, const ksxtenraDescriptor *desc);

/* Returns the record with status 0, or NULL with CL_OUT_OF_HOST_MEMORY. */
ksxtenraTensor *ksxtenraFinishCreate(ksxtenraTensor *record, int *status);

#endif /* KSXTENRA_TENSOR_INTERNAL_H */
