/*
 * enqueue_internal.h - the steps of ksxtenraGraphEnqueue, one file each: the checks of
 * the caller's queue, buffers and event; the order of the graph's runs; the walk that
 * launches the kernel records.
 */
#ifndef KSXTENRA_ENQUEUE_INTERNAL_H
#define KSXTENRA_ENQUEUE_INTERNAL_H

#include "graphforge.h"

/* Everything ksxtenraGraphEnqueue refuses before it enqueues anything (see the header
 * for the statuses). */
int ksxtenraCheckEnqueue(cl_command_queue queue, const KernelGraph *graph,
                         ksxtenraBindingDescriptor *binding, cl_mem outputs[], cl_event wait);

/* Takes the graph's run lock and gives in *earlier the *count events that a new run on
 * queue must wait for to come after every earlier run (the graph's references, an array
 * ksxtenraRunEnd frees; a few, however many runs are in flight), or none when none is
 * running or the queue itself orders the new run after them. On failure the lock is
 * not held. */
int ksxtenraRunBegin(KernelGraph *graph, cl_command_queue queue, cl_event **earlier,
                     cl_uint *count);

/* Keeps the run's events that end last (taken out of slots: its output launches', or
 * every launch's when not whole, that is when its enqueue stopped before every output
 * was launched), queue as the last run's, frees earlier and releases the lock. */
void ksxtenraRunEnd(KernelGraph *graph, cl_command_queue queue, ksxtenraEventSlot *slots,
                    int whole, cl_event *earlier);

/* ksxtenraEnqueueKernelRecord with a list of events every launch waits for, and one that
 * only the launches without a producer in the run wait for (the others wait for them). */
int ksxtenraEnqueueRecordAfter(cl_command_queue queue, KernelNode *record,
                               ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                               const cl_event *waits, cl_uint waitCount,
                               const cl_event *firstWaits, cl_uint firstWaitCount,
                               uint32_t profile, ksxtenraEventSlot *slots);

#endif /* KSXTENRA_ENQUEUE_INTERNAL_H */
