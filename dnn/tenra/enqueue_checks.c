/*
 * enqueue_checks.c - what ksxtenraGraphEnqueue refuses before it enqueues anything.
 *
 * Every check here runs before the first command is enqueued, so a refused enqueue
 * leaves the queue and the caller's buffers as they were.
 */
#include "enqueue_internal.h"

#include <stdlib.h>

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

/* The bound buffer of the graph's k-th input. */
static cl_mem boundInput(const KernelGraph *graph, ksxtenraBindingDescriptor *binding, uint32_t k)
{
    void **bound = binding != NULL ? ksxtenraPtrMapFind(binding, graph->inputs[k]) : NULL;
    return bound != NULL ? (cl_mem)*bound : NULL;
}

/* The memory a command reaches through a buffer: a range of its parent's storage for a
 * sub-buffer, of the caller's host memory for a buffer over it (CL_MEM_USE_HOST_PTR,
 * where two buffers may share bytes), else of its own storage. */
typedef struct BufferSpan {
    const void *storage;
    uint64_t begin;
    uint64_t end;
} BufferSpan;

/* Stands for the host's memory as the storage of buffers over host pointers. */
static const char hostMemory;

static int bufferSpan(cl_mem buffer, uint64_t bytes, BufferSpan *span)
{
    cl_mem_flags flags = 0;
    cl_int rc = clGetMemObjectInfo(buffer, CL_MEM_FLAGS, sizeof flags, &flags, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    if (flags & CL_MEM_USE_HOST_PTR) {
        void *host = NULL;
        rc = clGetMemObjectInfo(buffer, CL_MEM_HOST_PTR, sizeof host, &host, NULL);
        span->storage = &hostMemory;
        span->begin = (uint64_t)(uintptr_t)host;
    } else {
        cl_mem parent = NULL;
        size_t offset = 0;
        rc = clGetMemObjectInfo(buffer, CL_MEM_ASSOCIATED_MEMOBJECT, sizeof parent, &parent, NULL);
        if (rc == CL_SUCCESS)
            rc = clGetMemObjectInfo(buffer, CL_MEM_OFFSET, sizeof offset, &offset, NULL);
        span->storage = parent != NULL ? (const void *)parent : (const void *)buffer;
        span->begin = offset;
    }
    span->end = span->begin + bytes;
    return rc;
}

/* An empty span reaches no byte, so it meets nothing. */
static int spansOverlap(const BufferSpan *a, const BufferSpan *b)
{
    return a->begin < a->end && b->begin < b->end && a->storage == b->storage &&
           a->begin < b->end && b->begin < a->end;
}

static uint64_t outputBytes(const KernelGraph *graph, uint32_t i)
{
    return graph->outputBytes != NULL ? graph->outputBytes[i] : 0;
}

/* OpenCL leaves a command that reads and writes the same bytes undefined, and the
 * kernels read their inputs while they write their outputs: an output the device may
 * not write, or whose bytes are also those of an input or of another output, is
 * refused. Inputs may share bytes with each other: they are only read. */
static int checkOutputsApart(const KernelGraph *graph, ksxtenraBindingDescriptor *binding,
                             cl_mem outputs[])
{
    uint32_t count = graph->outputCount + graph->inputCount;
    BufferSpan *spans = calloc(count, sizeof *spans);
    if (spans == NULL)
        return CL_OUT_OF_HOST_MEMORY;
    int status = CL_SUCCESS;
    for (uint32_t i = 0; i < graph->outputCount && status == CL_SUCCESS; i++) {
        cl_mem_flags flags = 0;
        status = clGetMemObjectInfo(outputs[i], CL_MEM_FLAGS, sizeof flags, &flags, NULL);
        if (status == CL_SUCCESS && (flags & CL_MEM_READ_ONLY))
            status = CL_INVALID_MEM_OBJECT;
        if (status == CL_SUCCESS)
            status = bufferSpan(outputs[i], outputBytes(graph, i), &spans[i]);
    }
    for (uint32_t k = 0; k < graph->inputCount && status == CL_SUCCESS; k++)
        status = bufferSpan(boundInput(graph, binding, k), graph->inputBytes[k],
                            &spans[graph->outputCount + k]);
    for (uint32_t i = 0; i < graph->outputCount && status == CL_SUCCESS; i++)
        for (uint32_t j = 0; j < count && status == CL_SUCCESS; j++)
            if (j != i && spansOverlap(&spans[i], &spans[j]))
                status = CL_INVALID_MEM_OBJECT;
    free(spans);
    return status;
}

/* The run's commands wait for wait: it must be an event of the graph's context. */
static int checkWaitEvent(const KernelGraph *graph, cl_event wait)
{
    if (wait == NULL)
        return CL_SUCCESS;
    cl_context owner = NULL;
    cl_int rc = clGetEventInfo(wait, CL_EVENT_CONTEXT, sizeof owner, &owner, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    return graph->context != NULL && owner != graph->context ? CL_INVALID_CONTEXT : CL_SUCCESS;
}

/* The queue's context, each output buffer and each bound input buffer (bound at all,
 * same context, large enough), the wait event's context, then outputs kept apart. */
int ksxtenraCheckEnqueue(cl_command_queue queue, const KernelGraph *graph,
                         ksxtenraBindingDescriptor *binding, cl_mem outputs[], cl_event wait)
{
    int status = checkOutputBuffers(graph, outputs);
    if (status != CL_SUCCESS || graph->outputCount == 0)
        return status; /* with no outputs nothing will be launched */
    cl_context queueContext = NULL;
    cl_int rc = clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof queueContext,
                                      &queueContext, NULL);
    if (rc != CL_SUCCESS)
        return rc;
    if (graph->context != NULL && queueContext != graph->context)
        return CL_INVALID_CONTEXT;
    for (uint32_t i = 0; i < graph->outputCount; i++) {
        rc = checkCallerBuffer(graph, outputs[i], outputBytes(graph, i));
        if (rc != CL_SUCCESS)
            return rc;
    }
    for (uint32_t k = 0; k < graph->inputCount; k++) {
        cl_mem bound = boundInput(graph, binding, k);
        if (bound == NULL)
            return CL_INVALID_KERNEL_ARGS;
        rc = checkCallerBuffer(graph, bound, graph->inputBytes[k]);
        if (rc != CL_SUCCESS)
            return rc;
    }
    status = checkWaitEvent(graph, wait);
    if (status == CL_SUCCESS)
        status = checkOutputsApart(graph, binding, outputs);
    return status;
}
