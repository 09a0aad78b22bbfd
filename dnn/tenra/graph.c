/*
 * graph.c - graph creation, enqueue and destruction.
 *
 * ksxtenraGraphCreate hands the requested outputs to the graph compiler
 * (genKSXTENRAGraph); the KernelGraph that comes back is the caller's handle.
 * ksxtenraGraphEnqueue checks the caller's queue, buffers and event, orders the run
 * after the graph's last one, and launches the kernel records producer-first on the
 * caller's queue with event dependencies.
 */
#include "alloc.h"
#include "enqueue_internal.h"
#include "tensor_internal.h"

#include <stdlib.h>
#include <string.h>

static void writeTensorNetworkDot(const ksxtenraTensor *first)
{
    FILE *file = fopen("tensor_network.dot", "w");
    if (file == NULL)
        return; /* a dump that cannot be written is skipped, never an error */
    ksxtenraPtrMap visited;
    ksxtenraPtrMapInit(&visited);
    fprintf(file, "digraph network {\n");
    ksxtenraDumpTensorDot(file, &visited, first);
    fputs("}", file);
    ksxtenraPtrMapClear(&visited);
    fclose(file);
}

KernelGraph *ksxtenraGraphCreate(ksxtenraContext *context, uint32_t count,
                                 ksxtenraTensor *outputs[], int *status)
{
    if (context == NULL || (count > 0 && outputs == NULL)) {
        ksxtenraSetStatus(status, CL_INVALID_VALUE);
        return NULL;
    }
    /* Every output is checked before anything else happens. */
    for (uint32_t i = 0; i < count; i++) {
        if (outputs[i] == NULL || outputs[i]->kind < KSXTENRA_KIND_COPY) {
            ksxtenraSetStatus(status, CL_INVALID_VALUE);
            return NULL;
        }
    }
    if (context->dumpTensorGraph && count > 0)
        writeTensorNetworkDot(outputs[0]);

    KernelGraph *graph = genKSXTENRAGraph(context, count, outputs, status);

    if (graph != NULL && context->dumpTensorGraph) {
        ksxtenraEventSlot *marks = ksxtenraCalloc(graph->kernelCount ? graph->kernelCount : 1,
                                                  sizeof *marks);
        if (marks != NULL) {
            ksxtenraWriteKernelGraphDot(graph, "tenra_graph.dot", 0, marks);
            free(marks);
        }
    }
    return graph;
}

int ksxtenraGraphDestroy(KernelGraph *graph)
{
    if (graph != NULL)
        graphDestroy(graph);
    return CL_SUCCESS;
}

static void releaseSlotEvents(ksxtenraEventSlot *slots, uint32_t count)
{
    for (uint32_t k = 0; k < count; k++) {
        if (slots[k].event != NULL) {
            clReleaseEvent(slots[k].event);
            slots[k].event = NULL;
        }
    }
}

/* The "ProfileGraph" hint counts only on a queue that records profiling times. */
static uint32_t profilingWanted(cl_command_queue queue, int *status)
{
    if (!ksxtenraGetAppHintFlag("ProfileGraph", 0))
        return 0;
    cl_command_queue_properties properties = 0;
    cl_int rc = clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof properties, &properties,
                                      NULL);
    if (rc != CL_SUCCESS) {
        *status = rc;
        return 0;
    }
    return (properties & CL_QUEUE_PROFILING_ENABLE) ? 1 : 0;
}

/* The run's completion for the caller: a marker after the outputs' last commands and
 * the caller's wait event (which holds it up even when the run launched nothing). */
static int enqueueDoneMarker(cl_command_queue queue, const KernelGraph *graph,
                             const ksxtenraEventSlot *slots, cl_event wait, cl_event *done)
{
    cl_event *list = ksxtenraCalloc((size_t)graph->outputCount + 1, sizeof *list);
    if (list == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    cl_uint n = 0;
    if (wait != NULL)
        list[n++] = wait;
    for (uint32_t i = 0; i < graph->outputCount; i++) {
        cl_event event = slots[graph->outputs[i]->kernelIndex].event;
        if (event != NULL)
            list[n++] = event;
    }
    cl_int rc = clEnqueueMarkerWithWaitList(queue, n, n > 0 ? list : NULL, done);
    if (rc != CL_SUCCESS)
        *done = NULL;
    free(list);
    return rc;
}

int ksxtenraGraphEnqueue(cl_command_queue queue, KernelGraph *graph,
                         ksxtenraBindingDescriptor *binding, cl_mem outputs[], cl_event wait,
                         cl_event *done)
{
    if (done != NULL)
        *done = NULL; /* stays NULL unless the completion marker was enqueued */
    if (graph == NULL)
        return CL_INVALID_VALUE;
    int status = ksxtenraCheckEnqueue(queue, graph, binding, outputs, wait);
    if (status != CL_SUCCESS)
        return status;

    uint32_t profile = profilingWanted(queue, &status);

    uint32_t slotCount = graph->kernelCount;
    ksxtenraEventSlot *slots = ksxtenraCalloc(slotCount ? slotCount : 1, sizeof *slots);
    if (slots == NULL)
        return CL_OUT_OF_HOST_MEMORY;

    cl_event *earlier = NULL;
    cl_uint earlierCount = 0;
    status = ksxtenraRunBegin(graph, queue, &earlier, &earlierCount);
    if (status != CL_SUCCESS) {
        free(slots);
        return status;
    }
    for (uint32_t i = 0; i < graph->outputCount && status == CL_SUCCESS; i++) {
        KernelNode *record = graph->outputs[i];
        if (slots[record->kernelIndex].event == NULL)
            status = ksxtenraEnqueueRecordAfter(queue, record, binding, outputs, &wait, 1,
                                                earlier, earlierCount, profile, slots);
    }
    /* Commands already enqueued by a failed run stay enqueued: the next run waits for
     * them as well. */
    const int whole = status == CL_SUCCESS;
    if (status == CL_SUCCESS && done != NULL)
        status = enqueueDoneMarker(queue, graph, slots, wait, done);
    ksxtenraRunEnd(graph, queue, slots, whole, earlier);

    releaseSlotEvents(slots, slotCount);
    if (profile && status == CL_SUCCESS)
        ksxtenraWriteKernelGraphDot(graph, "profile_graph.dot", 1, slots);
    free(slots);
    return status;
}
