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

PENDING(Init_Conversions)
PENDING(Verify_Conversions)
