/*
 * record_enqueue.c - launching kernel records producer-first.
 *
 * Each record's arguments are set from the binding descriptor, the graph's own buffers
 * and the caller's output buffers, and its kernel is launched after its producers'
 * events (and the run's own wait events) on the caller's in-order queue.
 */
#include "alloc.h"
#include "enqueue_internal.h"

#include <stdlib.h>
#include <string.h>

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
         * enqueued before it and its list. With nothing to wait for it needs no event. */
        return n > 0 ? clEnqueueMarkerWithWaitList(queue, n, list, &slot->event) : CL_SUCCESS;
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

/* One record on the enqueue stack: the argument it has reached, its wait list, whether
 * it waits for the producer of that argument to be enqueued, and whether the list holds
 * a producer's event. */
typedef struct EnqueueFrame {
    KernelNode *record;
    cl_event *list;
    cl_uint n;
    uint32_t next;
    int waiting;
    int afterProducer;
} EnqueueFrame;

/* Producers first, in argument order, from an explicit stack: the depth of the
 * kernel graph never reaches the call stack. */
int ksxtenraEnqueueRecordAfter(cl_command_queue queue, KernelNode *record,
                               ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                               const cl_event *waits, cl_uint waitCount,
                               const cl_event *firstWaits, cl_uint firstWaitCount,
                               uint32_t profile, ksxtenraEventSlot *slots)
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
            frame->list = ksxtenraCalloc(
                (size_t)entering->argCount + waitCount + firstWaitCount + 1, sizeof *frame->list);
            if (frame->list == NULL) {
                status = CL_OUT_OF_HOST_MEMORY;
                break;
            }
            depth++;
            for (cl_uint w = 0; w < waitCount; w++)
                if (waits[w] != NULL)
                    frame->list[frame->n++] = waits[w];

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
            if (slots[producer->kernelIndex].event != NULL) {
                top->list[top->n++] = slots[producer->kernelIndex].event;
                top->afterProducer = 1;
            }
            top->next++;
            continue;
        }
        /* What waits for none of the run's own launches waits for the first waits. */
        if (!top->afterProducer)
            for (cl_uint w = 0; w < firstWaitCount; w++)
                top->list[top->n++] = firstWaits[w];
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

int ksxtenraEnqueueKernelRecord(cl_command_queue queue, KernelNode *record,
                                ksxtenraBindingDescriptor *binding, cl_mem outputs[],
                                cl_event wait, uint32_t profile, ksxtenraEventSlot *slots)
{
    return ksxtenraEnqueueRecordAfter(queue, record, binding, outputs, &wait, 1, NULL, 0, profile,
                                      slots);
}
