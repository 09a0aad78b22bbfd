/*
 * test_hooks.h - switches compiled only into the test build of libKSXTENRA
 * (KSXTENRA_TEST_HOOKS); the shipped library has none of them.
 */
#ifndef KSXTENRA_TEST_HOOKS_H
#define KSXTENRA_TEST_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the allocation `skip` allocations from now fail once (0: the next one);
 * a negative value disarms the switch. */
void ksxtenraTestFailAllocation(long skip);

#ifdef __cplusplus
}
#endif

#endif /* KSXTENRA_TEST_HOOKS_H */
