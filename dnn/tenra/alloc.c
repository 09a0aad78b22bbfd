/* alloc.c - zero-filled record allocation, with a failure switch in test builds. */
#include "alloc.h"

#include <stdlib.h>

#ifdef KSXTENRA_TEST_HOOKS
#include "test_hooks.h"

/* Allocations still to pass before one fails; negative: never fail. The DNN library
 * is single-threaded, and so are its tests. */
static long allocationsBeforeFailure = -1;

void ksxtenraTestFailAllocation(long skip)
{
    allocationsBeforeFailure = skip;
}
#endif

void *ksxtenraCalloc(size_t count, size_t size)
{
#ifdef KSXTENRA_TEST_HOOKS
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        return NULL;
    }
    if (allocationsBeforeFailure > 0)
        allocationsBeforeFailure--;
#endif
    return calloc(count, size);
}
