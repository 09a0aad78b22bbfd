/*
 * alloc.h - the one allocator of libKSXTENRA's records.
 *
 * Every record and map entry comes zero-filled from ksxtenraCalloc. Test builds
 * (KSXTENRA_TEST_HOOKS) can make a chosen allocation fail; see test_hooks.h.
 */
#ifndef KSXTENRA_ALLOC_H
#define KSXTENRA_ALLOC_H

#include <stddef.h>

void *ksxtenraCalloc(size_t count, size_t size);

#endif /* KSXTENRA_ALLOC_H */
