/*
 * graph_runs.c - the order of one graph's runs.
 *
 * A run writes the graph's own (intermediate) buffers and sets its kernels' arguments,
 * so two runs of one graph must never overlap: the enqueues of a graph hold its lock,
 * and each run waits for the one before it. On the in-order queue of the last run the
 * queue itself gives that order. On any other queue the new run waits for a marker
 * after those commands of the last run that have not ended yet; when one of them
 * fails, the new run fails with it, as the commands behind a failed one do.
 */
#include "alloc.h"
#include "enqueue_internal.h"

#include <stdlib.h>

static int ended(cl_event event)
{
    cl_int state = CL_QUEUED;
    return clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state,
                          NULL) == CL_SUCCESS &&
           state <= CL_COMPLETE;
}

/* A marker on queue after the last run's commands that are still running, or none
 * when every one has ended (a run that ended, also one that failed, holds up nothing). */
static int markerAfterLastRun(const KernelGraphRuns *runs, cl_command_queue queue,
                              cl_event *gate)
{
    cl_event *running = ksxtenraCalloc(runs->eventCount, sizeof *running);
    if (running == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    cl_uint n = 0;
    for (uint32_t e = 0; e < runs->eventCount; e++)
        if (!ended(runs->events[e]))
            running[n++] = runs->events[e];
    cl_int rc = n > 0 ? clEnqueueMarkerWithWaitList(queue, n, running, gate) : CL_SUCCESS;
    free(running);
    return rc;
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
    int status = markerAfterLastRun(runs, queue, gate);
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
