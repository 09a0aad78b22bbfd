/*
 * graph.c - graph creation, enqueue and destruction.
 *
 * ksxtenraGraphCreate hands the requested outputs to the graph compiler
 * (genKSXTENRAGraph); the KernelGraph that comes back is the caller's handle.
 * ksxtenraGraphEnqueue walks the graph's kernel records producer-first, sets their
 * arguments from the binding descriptor and the caller's output buffers, and
 * launches them on the caller's in-order queue with event dependencies.
 */
#include "alloc.h"
#include "graphforge.h"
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

/* The buffer a record writes: its own, or the caller's buffer of its output index. */
static cl_mem recordBuffer(const KernelNode *record, cl_mem outputs[])
{
    if (record->output != NULL)
        return record->output;
    return outputs != NULL ? outputs[record->outputIndex] : NULL;
}

/* Sets the record's kernel arguments: listed kinds 1 to 3 in order, then its output. */
static int setKernelArguments(const KernelNode *record, ksxtenraBindingDescriptor *binding,
                              cl_mem outputs[])
{
    cl_uint index = 0;
    for (uint32_t j = 0; j < record->argCount; j++) {
        cl_mem value = NULL;
        switch (record->argKinds[j]) {
        case KERNEL_ARG_CONSTANT:
            value = (cl_mem)(uintptr_t)record->argValues[j];
            break;
        case KERNEL_ARG_PRODUCER:
            value = recordBuffer((const KernelNode *)(uintptr_t)record->argValues[j], outputs);
            if (value == NULL)
                return CL_INVALID_MEM_OBJECT;
            break;
        case KERNEL_ARG_INPUT: {
            void **bound = binding != NULL
                               ? ksxtenraPtrMapFind(binding, (const void *)(uintptr_t)
                                                                 record->argValues[j])
                               : NULL;
            if (bound == NULL || *bound == NULL)
                return CL_INVALID_KERNEL_ARGS;
            value = (cl_mem)*bound;
            break;
        }
        default:
            continue; /* ordering dependencies take no argument index */
        }
        cl_int rc = clSetKernelArg(record->kernel, index++, sizeof value, &value);
        if (rc != CL_SUCCESS)
            return rc;
    }
    cl_mem own = recordBuffer(record, outputs);
    if (own == NULL)
        return CL_INVALID_MEM_OBJECT;
    return clSetKernelArg(record->kernel, index, sizeof own, &own);
}

static void recordKernelTime(cl_command_queue queue, ksxtenraEventSlot *slot)
{
    cl_ulong start = 0, end = 0;
    clFinish(queue);
    if (clGetEventProfilingInfo(slot->event, CL_PROFILING_COMMAND_START, sizeof start, &start,
                                NULL) != CL_SUCCESS ||
        clGetEventProfilingInfo(slot->event, CL_PROFILING_COMMAND_END, sizeof end, &end, NULL) !=
            CL_SUCCESS) {
        slot->timeMs = -1.0f;
        return;
    }
    slot->timeMs = (float)(cl_ulong)(end - start) / 1e6f;
}

/* Launches one record whose producers are enqueued: its kernel after the events in
 * list, or a marker when it has no kernel and something to wait for. */
static int launchRecord(cl_command_queue queue, const KernelNode *record,
                        ksxtenraBindingDescriptor *binding, cl_mem outputs[], uint32_t profile,
                        ksxtenraEventSlot *slots, cl_event *list, cl_uint n)
{
    ksxtenraEventSlot *slot = &slots[record->kernelIndex];
    if (record->kernel == NULL) {
        /* An ordering point: on the in-order queue a marker completes after everything
         * enqueued before it. With nothing to wait for it needs no event at all. */
        return n > 0 ? clEnqueueMarker(queue, &slot->event) : CL_SUCCESS;
    }
    int status = setKernelArguments(record, binding, outputs);
    if (status != CL_SUCCESS)
        return status;
    status = clEnqueueNDRangeKernel(queue, record->kernel, 3, NULL, record->global, record->local,
                                    n, n > 0 ? list : NULL, &slot->event);
    if (status == CL_SUCCESS && profile)
        recordKernelTime(queue, slot);
    return status;
}

/* One record on the enqueue stack: the argument it has reached, its wait list, and
 * whether it waits for the producer of that argument to be enqueued. */
typedef struct EnqueueFrame {
    KernelNode *record;
    cl_event *list;
    cl_uint n;
    uint32_t next;
    int waiting;
} EnqueueFrame;

/* Producers first, in argument order, from an explicit stack: the depth of the
 * kernel graph never reaches the call stack. */
int ksxtenraEnqueueKernelRecord(cl_command_queue queue, KernelNode *record,
                                ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                                cl_event wait, uint32_t profile, ksxtenraEventSlot *slots)
{
    if (record == NULL || slots == NULL)
        return CL_INVALID_VALUE;
    size_t depth = 0, capacity = 16;
    EnqueueFrame *frames = ksxtenraCalloc(capacity, sizeof *frames);
    if (frames == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    int status = CL_SUCCESS;
    KernelNode *entering = record;
    for (;;) {
        if (entering != NULL) {
            if (depth == capacity) {
                EnqueueFrame *grown = realloc(frames, 2 * capacity * sizeof *frames);
                if (grown == NULL) {
                    status = CL_OUT_OF_HOST_MEMORY;
                    break;
                }
                frames = grown;
                capacity *= 2;
            }
            EnqueueFrame *frame = &frames[depth];
            memset(frame, 0, sizeof *frame);
            frame->record = entering;
            frame->list = ksxtenraCalloc((size_t)entering->argCount + 1, sizeof *frame->list);
            if (frame->list == NULL) {
                status = CL_OUT_OF_HOST_MEMORY;
                break;
            }
            depth++;
            if (wait != NULL)
                frame->list[frame->n++] = wait;
            entering = NULL;
        }
        if (depth == 0)
            break;
        EnqueueFrame *top = &frames[depth - 1];
        const KernelNode *current = top->record;
        if (top->next < current->argCount) {
            KernelArgKind kind = current->argKinds[top->next];
            if (kind != KERNEL_ARG_PRODUCER && kind != KERNEL_ARG_DEPENDENCY) {
                top->next++;
                continue;
            }
            KernelNode *producer = (KernelNode *)(uintptr_t)current->argValues[top->next];
            if (producer == NULL) {
                status = CL_INVALID_VALUE;
                break;
            }
            if (!top->waiting && slots[producer->kernelIndex].event == NULL) {
                top->waiting = 1;
                entering = producer;
                continue;
            }
            top->waiting = 0;
            if (slots[producer->kernelIndex].event != NULL)
                top->list[top->n++] = slots[producer->kernelIndex].event;
            top->next++;
            continue;
        }
        status = launchRecord(queue, current, binding, outputs, profile, slots, top->list, top->n);
        free(top->list);
        depth--;
        if (status != CL_SUCCESS)
            break;
    }
    for (size_t i = 0; i < depth; i++)
        free(frames[i].list);
    free(frames);
    return status;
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

/* Missing buffers are reported before anything is enqueued: a kernel must never be
 * launched with a NULL buffer to write through. */
static int checkOutputBuffers(const KernelGraph *graph, cl_mem outputs[])
{
    for (uint32_t i = 0; i < graph->outputCount; i++) {
        if (graph->outputs[i] == NULL)
            return CL_INVALID_VALUE;
        if (outputs == NULL || outputs[i] == NULL)
            return CL_INVALID_MEM_OBJECT;
    }
    return CL_SUCCESS;
}

/* One caller buffer against what the graph needs of it: the graph's context and at
 * least the bytes its kernels read or write through it. */
static int checkCallerBuffer(const KernelGraph *graph, cl_mem buffer, uint64_t bytes)
{
    cl_context owner = NULL;
    size_t size = 0;
    cl_int rc = clGetMemObjectInfo(buffer, CL_MEM_CONTEXT, sizeof owner, &owner, NULL);
    if (rc == CL_SUCCESS)
        rc = clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof size, &size, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    if (graph->context != NULL && owner != graph->context)
        return CL_INVALID_CONTEXT;
    if ((uint64_t)size < bytes)
        return CL_INVALID_BUFFER_SIZE;
    return CL_SUCCESS;
}

/* Every buffer the kernels will touch is checked before anything is enqueued, so a
 * refused enqueue leaves the queue as it was: the queue's context, each output
 * buffer and each bound input buffer (bound at all, same context, large enough). */
static int checkCallerBuffers(cl_command_queue queue, const KernelGraph *graph,
                              ksxtenraBindingDescriptor *binding, cl_mem outputs[])
{
    if (graph->outputCount == 0)
        return CL_SUCCESS; /* nothing will be launched */
    cl_context queueContext = NULL;
    cl_int rc = clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof queueContext,
                                      &queueContext, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    if (graph->context != NULL && queueContext != graph->context)
        return CL_INVALID_CONTEXT;
    for (uint32_t i = 0; i < graph->outputCount; i++) {
        rc = checkCallerBuffer(graph, outputs[i], graph->outputBytes ? graph->outputBytes[i] : 0);
        if (rc != CL_SUCCESS)
            return rc;
    }
    for (uint32_t k = 0; k < graph->inputCount; k++) {
        void **bound = binding != NULL ? ksxtenraPtrMapFind(binding, graph->inputs[k]) : NULL;
        if (bound == NULL || *bound == NULL)
            return CL_INVALID_KERNEL_ARGS;
        rc = checkCallerBuffer(graph, (cl_mem)*bound, graph->inputBytes[k]);
        if (rc != CL_SUCCESS)
            return rc;
    }
    return CL_SUCCESS;
}

int ksxtenraGraphEnqueue(cl_command_queue queue, KernelGraph *graph,
                         ksxtenraBindingDescriptor *binding, cl_mem outputs[], cl_event wait,
                         cl_event *done)
{
    if (done != NULL)
        *done = NULL; /* stays NULL unless the completion marker was enqueued */
    if (graph == NULL)
        return CL_INVALID_VALUE;
    int status = checkOutputBuffers(graph, outputs);
    if (status == CL_SUCCESS)
        status = checkCallerBuffers(queue, graph, binding, outputs);
    if (status != CL_SUCCESS)
        return status;

    uint32_t profile = profilingWanted(queue, &status);

    uint32_t slotCount = graph->kernelCount;
    ksxtenraEventSlot *slots = ksxtenraCalloc(slotCount ? slotCount : 1, sizeof *slots);
    if (slots == NULL)
        return CL_OUT_OF_HOST_MEMORY;

    for (uint32_t i = 0; i < graph->outputCount; i++) {
        KernelNode *record = graph->outputs[i];
        if (slots[record->kernelIndex].event != NULL)
            continue;
        status = ksxtenraEnqueueKernelRecord(queue, record, binding, outputs, wait, profile,
                                             slots);
        if (status != CL_SUCCESS) {
            releaseSlotEvents(slots, slotCount);
            free(slots);
            return status; /* commands already enqueued stay enqueued */
        }
    }

    if (done != NULL) {
        cl_event *list = ksxtenraCalloc(graph->outputCount ? graph->outputCount : 1, sizeof *list);
        if (list == NULL) {
            status = CL_OUT_OF_HOST_MEMORY;
        } else {
            cl_uint n = 0;
            for (uint32_t i = 0; i < graph->outputCount; i++) {
                cl_event event = slots[graph->outputs[i]->kernelIndex].event;
                if (event != NULL)
                    list[n++] = event;
            }
            cl_int rc = clEnqueueMarkerWithWaitList(queue, n, n > 0 ? list : NULL, done);
            if (rc != CL_SUCCESS) {
                *done = NULL;
                status = rc;
            }
            free(list);
        }
    }

    releaseSlotEvents(slots, slotCount);
    if (profile)
        ksxtenraWriteKernelGraphDot(graph, "profile_graph.dot", 1, slots);
    free(slots);
    return status;
}
