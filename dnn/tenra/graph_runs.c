/*
 * graph_runs.c - the order of one graph's runs.
 *
 * A run writes the graph's own (intermediate) buffers and sets its kernels' arguments,
 * so two runs of one graph must never overlap: the enqueues of a graph hold its lock,
 * and each run waits for every earlier run that has not ended. No command of the
 * graph's own is left on the caller's queue for it, which a failure elsewhere could
 * fail together with the caller's later commands.
 *
 * What a new run waits for stays a few events however many runs are in flight. Every
 * launch of a run waits, through its producers, for the run's first launches, and those
 * wait for what the run was given; so the run's output launches, when they complete,
 * have ended after every earlier run, and when one of them fails, a run waiting for it
 * fails with it (the commands behind a failed one do). A new run therefore waits for the
 * last run's output launches that have not ended. Only a run all of whose output
 * launches ended failed says nothing of the runs before it: a failed command ends once
 * the work ahead of it has ended, but not after work held back for a user event not set
 * yet, which runs later. Past such runs the new run waits for the next earlier one, and
 * so on; a run with a completed output launch ends the search (everything before it
 * ended). On the in-order queue of every run not seen ended the queue itself gives the
 * order.
 *
 * The graph keeps the output launches' events of every earlier run (of a run whose
 * enqueue stopped part way, every launch's) until it has seen them end: the oldest are
 * dropped as they end, and ended ones met on the search from the newest.
 */
#include "alloc.h"
#include "enqueue_internal.h"

#include <stdlib.h>

enum EventState { EVENT_OPEN, EVENT_COMPLETED, EVENT_FAILED };

static enum EventState eventState(cl_event event)
{
    cl_int state = CL_QUEUED;
    if (clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, NULL) !=
        CL_SUCCESS)
        return EVENT_OPEN; /* unknown: waited for, as one that may still run */
    return state > CL_COMPLETE ? EVENT_OPEN : state == CL_COMPLETE ? EVENT_COMPLETED
                                                                    : EVENT_FAILED;
}

static int queueRunsInOrder(cl_command_queue queue)
{
    cl_command_queue_properties properties = 0;
    if (clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof properties, &properties,
                              NULL) != CL_SUCCESS)
        return 0;
    return (properties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0;
}

/* Closes the gaps that forget left in events. */
static void compact(KernelGraphRuns *runs)
{
    uint32_t kept = 0;
    for (uint32_t e = 0; e < runs->eventCount; e++) {
        if (runs->events[e] == NULL)
            continue;
        runs->events[kept] = runs->events[e];
        runs->eventRuns[kept] = runs->eventRuns[e];
        kept++;
    }
    runs->eventCount = kept;
}

static void forget(KernelGraphRuns *runs, uint32_t e)
{
    clReleaseEvent(runs->events[e]);
    runs->events[e] = NULL;
}

/* Drops the oldest runs while every output launch of theirs has ended. */
static void forgetEndedOldest(KernelGraphRuns *runs)
{
    uint32_t e = 0;
    while (e < runs->eventCount) {
        uint32_t end = e;
        int ended = 1;
        while (end < runs->eventCount && runs->eventRuns[end] == runs->eventRuns[e])
            ended &= eventState(runs->events[end++]) != EVENT_OPEN;
        if (!ended)
            break;
        while (e < end)
            forget(runs, e++);
    }
}

/* The search from the newest run (see the top of the file): gives the open output events
 * to wait for in earlier[0..*count), and forgets the ended ones it meets. */
static void searchFromNewest(KernelGraphRuns *runs, cl_event *earlier, cl_uint *count)
{
    cl_uint n = 0;
    uint32_t end = runs->eventCount;
    while (end > 0) {
        uint32_t start = end;
        while (start > 0 && runs->eventRuns[start - 1] == runs->eventRuns[end - 1])
            start--;
        int open = 0, completed = 0;
        for (uint32_t e = start; e < end; e++) {
            enum EventState state = eventState(runs->events[e]);
            if (state == EVENT_OPEN) {
                earlier[n++] = runs->events[e];
                open = 1;
            } else {
                completed |= state == EVENT_COMPLETED;
                forget(runs, e);
            }
        }
        if (completed) /* every earlier run has ended */
            for (uint32_t e = 0; e < start; e++)
                if (runs->events[e] != NULL)
                    forget(runs, e);
        if (open || completed)
            break;
        end = start;
    }
    *count = n;
}

/* Room for one more run's output events, so that a run once enqueued is always kept. */
static int reserve(KernelGraphRuns *runs, uint32_t more)
{
    if (runs->eventCount + more <= runs->capacity)
        return CL_SUCCESS;
    uint32_t capacity = runs->capacity ? runs->capacity : 8;
    while (capacity < runs->eventCount + more)
        capacity *= 2;
    cl_event *events = realloc(runs->events, capacity * sizeof *events);
    if (events == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    runs->events = events;
    uint64_t *eventRuns = realloc(runs->eventRuns, capacity * sizeof *eventRuns);
    if (eventRuns == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    runs->eventRuns = eventRuns;
    runs->capacity = capacity;
    return CL_SUCCESS;
}

static int orderAfterEarlierRuns(KernelGraph *graph, cl_command_queue queue,
                                 cl_event **earlier, cl_uint *count)
{
    KernelGraphRuns *runs = &graph->runs;
    int status = reserve(runs, graph->kernelCount);
    if (status != CL_SUCCESS)
        return status;
    forgetEndedOldest(runs);
    compact(runs);
    const int allOnThisQueue = runs->eventCount > 0 && runs->queue == queue &&
                               runs->eventRuns[0] >= runs->queueSince;
    if (runs->eventCount == 0 || (allOnThisQueue && queueRunsInOrder(queue)))
        return CL_SUCCESS;
    *earlier = ksxtenraCalloc(runs->eventCount, sizeof **earlier);
    if (*earlier == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    searchFromNewest(runs, *earlier, count);
    compact(runs);
    return CL_SUCCESS;
}

int ksxtenraRunBegin(KernelGraph *graph, cl_command_queue queue, cl_event **earlier,
                     cl_uint *count)
{
    *earlier = NULL;
    *count = 0;
    pthread_mutex_lock(&graph->runs.lock);
    int status = orderAfterEarlierRuns(graph, queue, earlier, count);
    if (status != CL_SUCCESS)
        pthread_mutex_unlock(&graph->runs.lock);
    return status;
}

static void keep(KernelGraphRuns *runs, ksxtenraEventSlot *slot, uint64_t run)
{
    if (slot->event == NULL)
        return;
    runs->events[runs->eventCount] = slot->event;
    runs->eventRuns[runs->eventCount++] = run;
    slot->event = NULL;
    runs->nextRun = run + 1;
}

void ksxtenraRunEnd(KernelGraph *graph, cl_command_queue queue, ksxtenraEventSlot *slots,
                    int whole, cl_event *earlier)
{
    KernelGraphRuns *runs = &graph->runs;
    /* The events move from the slots to the graph: of a whole run its output launches'
     * (each once: outputs may share a launch), of one cut short every launch's, as none
     * waits for all the others. ksxtenraRunBegin made room for them. A run that
     * enqueued nothing leaves the earlier ones as they were. */
    uint64_t run = runs->nextRun;
    if (whole)
        for (uint32_t i = 0; i < graph->outputCount; i++)
            keep(runs, &slots[graph->outputs[i]->kernelIndex], run);
    else
        for (uint32_t k = 0; k < graph->kernelCount; k++)
            keep(runs, &slots[k], run);
    if (runs->nextRun > run && runs->queue != queue) {
        clRetainCommandQueue(queue);
        if (runs->queue != NULL)
            clReleaseCommandQueue(runs->queue);
        runs->queue = queue;
        runs->queueSince = run;
    }
    free(earlier);
    pthread_mutex_unlock(&runs->lock);
}
