/*
 * Rows whose tests this build does not have yet. Each fails in its first step with
 * CL_INVALID_OPERATION and says so; none of them can pass.
 */
#include "steps.h"

static cl_int notAvailable(const char *step)
{
    LogMessage("%s: this test is not available in this build\n", step);
    return CL_INVALID_OPERATION;
}

#define PENDING(name)                                                                     \
    cl_int name(UnitTestEntry *entry)                                                     \
    {                                                                                     \
        (void)entry;                                                                      \
        return notAvailable(#name);                                                       \
    }

PENDING(Init_ImgCopyKernel)
PENDING(Verify_ImgCopyKernel)
PENDING(Init_Float)
PENDING(Compute_Float)
PENDING(Compute_Float_Parallel)
PENDING(Compute_Float_Chain)
PENDING(Verify_Float)
PENDING(Init_Floatops)
PENDING(Compute_Floatops)
PENDING(Verify_Floatops)
PENDING(Init_Halfops)
PENDING(Compute_Halfops)
PENDING(Verify_Halfops)
PENDING(Init_Int)
PENDING(Compute_Int)
PENDING(Verify_Int)
PENDING(Init_IntMod)
PENDING(Compute_IntMod)
PENDING(Verify_IntMod)
PENDING(Init_Short)
PENDING(Compute_Short)
PENDING(Verify_Short)
PENDING(Init_ShortMod)
PENDING(Compute_ShortMod)
PENDING(Verify_ShortMod)
PENDING(Init_Char)
PENDING(Compute_Char)
PENDING(Verify_Char)
PENDING(Init_Images)
PENDING(Compute_Images)
PENDING(Verify_Images)
PENDING(Init_Conversions)
PENDING(Verify_Conversions)
