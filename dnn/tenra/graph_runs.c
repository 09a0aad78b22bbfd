/*
 * graph_runs.c - the order of one graph's runs.
 *
 * A run writes the graph's own (intermediate) buffers and sets its kernels' arguments,
 * so two runs of one graph must never overlap: the enqueues of a graph hold its lock,
 * and each run waits for the ones before it. On the in-order queue of the last run the
 * queue itself gives that order. On any other queue the new run's first launches wait
 * for those commands of earlier runs that have not ended yet; when one of them fails,
 * the new run fails with it, as the commands behind a failed one do. No command of the
 * graph's own is left on the caller's queue for it, which a failure elsewhere could
 * fail together with the caller's later commands.
 *
 * A failed command ends once the work ahead of it has ended, but not after work held
 * back for a user event not set yet, which runs later: so a run that failed may end
 * before the runs it waited for. The graph therefore keeps the events of every earlier
 * run until it has seen them end, and a new run waits for all of those, not only for
 * the last run's. The last run's queue orders a new run on it only while every one of
 * them is on that queue.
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

/* The earlier runs' commands that are still running (a run that ended, also one that
 * failed, holds up nothing). */
static int stillRunning(const KernelGraphRuns *runs, cl_event **earlier, cl_uint *count)
{
    cl_event *running = ksxtenraCalloc(runs->eventCount, sizeof *running);
    if (running == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    cl_uint n = 0;
    for (uint32_t e = 0; e < runs->eventCount; e++)
        if (!ended(runs->events[e]))
            running[n++] = runs->events[e];
    *earlier = running;
    *count = n;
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

int ksxtenraRunBegin(KernelGraph *graph, cl_command_queue queue, cl_event **earlier,
                     cl_uint *count)
{
    *earlier = NULL;
    *count = 0;
    pthread_mutex_lock(&graph->runs.lock);
    KernelGraphRuns *runs = &graph->runs;
    if (runs->eventCount == 0 ||
        (runs->queue == queue && !runs->otherQueues && queueRunsInOrder(queue)))
        return CL_SUCCESS;
    int status = stillRunning(runs, earlier, count);
    if (status != CL_SUCCESS)
        pthread_mutex_unlock(&graph->runs.lock);
    return status;
}

void ksxtenraRunEnd(KernelGraph *graph, cl_command_queue queue, ksxtenraEventSlot *slots,
                    cl_event *earlier)
{
    KernelGraphRuns *runs = &graph->runs;
    uint32_t count = 0;
    for (uint32_t k = 0; k < graph->kernelCount; k++)
        count += slots[k].event != NULL;
    /* A run that enqueued nothing leaves the earlier ones as they were. Without room for
     * the new run's events the old ones are kept too (the new ones go with the slots). */
    cl_event *events =
        count > 0 ? ksxtenraCalloc(count + runs->eventCount, sizeof *events) : NULL;
    if (events != NULL) {
        uint32_t kept = 0;
        for (uint32_t e = 0; e < runs->eventCount; e++) {
            if (ended(runs->events[e]))
                clReleaseEvent(runs->events[e]);
            else
                events[kept++] = runs->events[e];
        }
        runs->otherQueues = kept > 0 && (runs->queue != queue || runs->otherQueues);
        free(runs->events);
        runs->events = events;
        runs->eventCount = kept;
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
    free(earlier);
    pthread_mutex_unlock(&runs->lock);
}
