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

/* Takes the graph's run lock and gives in *gate the event the new run on queue must wait
 * for: a marker after the last run's commands still running, or NULL when none is
 * running or the queue itself orders the new run after them. On failure the lock is
 * not held. */
int ksxtenraRunBegin(KernelGraph *graph, cl_command_queue queue, cl_event *gate);

/* Keeps the run's events (taken out of slots) as the graph's last run on queue, releases
 * the gate and the lock. */
void ksxtenraRunEnd(KernelGraph *graph, cl_command_queue queue, ksxtenraEventSlot *slots,
                    cl_event gate);

/* ksxtenraEnqueueKernelRecord with a list of events every launch waits for. */
int ksxtenraEnqueueRecordAfter(cl_command_queue queue, KernelNode *record,
                               ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                               const cl_event *waits, cl_uint waitCount, uint32_t profile,
                               ksxtenraEventSlot *slots);

#endif /* KSXTENRA_ENQUEUE_INTERNAL_H */
