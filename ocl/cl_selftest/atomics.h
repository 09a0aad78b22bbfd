/* The kernel sources of the atomics test, replaceable to show how the test fails. */
#ifndef CL_SELFTEST_ATOMICS_H
#define CL_SELFTEST_ATOMICS_H

#include "cl_selftest.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    /* "%s" the operation name ("add"), "%zu" the work-group size N. */
    const char *addTemplate;
    /* Fixed text, work-group size 32. */
    const char *andSource;
    /* "%zu" the work-group size N. */
    const char *xchgTemplate;
} AtomicsSources;

extern const AtomicsSources AtomicsDefaultSources;

cl_int VerifyAtomicsWith(UnitTestEntry *entry, const AtomicsSources *sources);

#ifdef __cplusplus
}
#endif

#endif
