/*
 * graph_runs.c - the order of one graph's runs.
 *
 * A run writes the graph's own (intermediate) buffers and sets its kernels' arguments,
 * so two runs of one graph must never overlap: the enqueues of a graph hold its lock,
 * and each run waits for the one before it. On the in-order queue of the last run the
 * queue itself gives that order. On any other queue the new run waits for a gate: a
 * user event that opens once every command of the last run has ended, whether it
 * completed or failed, so that a failed run holds up the next one but does not fail it.
 */
#include "alloc.h"
#include "enqueue_internal.h"

#include <stdlib.h>

typedef struct RunGate {
    cl_event open;      /* one reference, released when the gate opens */
    uint32_t remaining; /* events still running, plus one while callbacks are set */
} RunGate;

static void countDown(RunGate *gate, uint32_t count)
{
    if (__atomic_sub_fetch(&gate->remaining, count, __ATOMIC_ACQ_REL) != 0)
        return;
    clSetUserEventStatus(gate->open, CL_COMPLETE);
    clReleaseEvent(gate->open);
    free(gate);
}

static void CL_CALLBACK lastRunCommandEnded(cl_event event, cl_int status, void *data)
{
    (void)event;
    (void)status; /* a failed command has ended too */
    countDown(data, 1);
}

/* A gate over the last run's events, created in the queue's context. */
static int openGateAfterLastRun(const KernelGraphRuns *runs, cl_command_queue queue,
                                cl_event *result)
{
    cl_context context = NULL;
    cl_int rc = clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof context, &context, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    RunGate *gate = ksxtenraCalloc(1, sizeof *gate);
    if (gate == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    gate->open = clCreateUserEvent(context, &rc);
    if (rc != CL_SUCCESS) {
        free(gate);
        return rc;
    }
    clRetainEvent(gate->open); /* the caller's reference */
    gate->remaining = runs->eventCount + 1;
    uint32_t set = 0;
    for (; set < runs->eventCount; set++) {
        rc = clSetEventCallback(runs->events[set], CL_COMPLETE, lastRunCommandEnded, gate);
        if (rc != CL_SUCCESS)
            break;
    }
    cl_event open = gate->open;
    countDown(gate, runs->eventCount - set + 1); /* the events without a callback */
    if (rc != CL_SUCCESS) {
        clReleaseEvent(open);
        return rc;
    }
    *result = open;
    return CL_SUCCESS;
}

static int queueRunsInOrder(cl_command_queue queue)
{
    cl_command_queue_properties properties = 0;
    if (clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof properties, &properties,
                              NULL) != CL_SUCCESS)
        return 0;
    return (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0;
}

int ksxtenraRunBegin(KernelGraph *graph, cl_command_queue queue, cl_event *gate)
{
    *gate = NULL;
    pthread_mutex_lock(&graph->runs.lock);
    KernelGraphRuns *runs = &graph->runs;
    if (runs->eventCount == 0 || (runs->queue == queue && queueRunsInOrder(queue)))
        return CL_SUCCESS;
    int status = openGateAfterLastRun(runs, queue, gate);
    if (status != CL_SUCCESS)
        pthread_mutex_unlock(&graph->runs.lock);
    return status;
}

void ksxtenraRunEnd(KernelGraph *graph, cl_command_queue queue, ksxtenraEventSlot *slots,
                    cl_event gate)
{
    KernelGraphRuns *runs = &graph->runs;
    uint32_t count = 0;
    for (uint32_t k = 0; k < graph->kernelCount; k++)
        count += slots[k].event != NULL;
    /* A run that enqueued nothing leaves the last one as it was. Without room for the
     * new run's events the old ones are kept too (the new ones go with the slots). */
    cl_event *events = count > 0 ? ksxtenraCalloc(count, sizeof *events) : NULL;
    if (events != NULL) {
        for (uint32_t e = 0; e < runs->eventCount; e++)
            clReleaseEvent(runs->events[e]);
        free(runs->events);
        runs->events = events;
        runs->eventCount = 0;
        for (uint32_t k = 0; k < graph->kernelCount; k++) {
            if (slots[k].event != NULL) {
                runs->events[runs->eventCount++] = slots[k].event;
                slots[k].event = NULL;
            }
        }
        if (runs->queue != queue) {
            clRetainCommandQueue(queue);
            if (runs->queue != NULL)
                clReleaseCommandQueue(runs->queue);
            runs->queue = queue;
        }
    }
    if (gate != NULL)
        clReleaseEvent(gate);
    pthread_mutex_unlock(&runs->lock);
}
