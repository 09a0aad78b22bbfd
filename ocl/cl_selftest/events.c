/* "events": 32 copy kernels on 32 queues, some launched with an event and some without. */
#include <stdlib.h>
#include <string.h>

#include "row_variants.h"
#include "steps.h"

/* Builds one program and gives each queue its own kernel, source buffer and destination buffer, so
   the copies share no data. Init stores the handles in a zeroed record in the entry's state slot,
   and verify picks that record up, launches, waits, reads back and compares. Init must therefore
   have succeeded before verify runs. Verify frees the record before it leaves a failure message,
   because both use the same slot. */
#define QUEUES 32
#define WORDS_PER_QUEUE 32
#define QUEUE_BYTES (WORDS_PER_QUEUE * sizeof(cl_uint))

/* Word i of queue k's source: every word shows its queue and place. Destinations start
   with the inverted words, which no right copy leaves. */
static cl_uint sourceWord(int k, int i)
{
    /* The index k * 32 + i runs from 0 to 1023, and multiplying by an odd number modulo 2^32 keeps
       distinct indexes distinct, so no two words are equal. Word 0 of queue 0 is 1, and word 0 of
       queue 1 is 3337565729. */
    return (cl_uint)(k * WORDS_PER_QUEUE + i) * 2654435761u + 1u;
}

/* The destination is the first argument and the source the second, so the buffers must be handed
   over in that order when the kernels are created. */
static const char copySource[] =
    "__kernel void MemoryCopy(__global unsigned int* a, __global unsigned int* b)\n{\n\tint "
    "ith = get_global_id(0);\n\ta[ith] = b[ith];\n}";

typedef struct {
    cl_context context;
    cl_program program;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queues[QUEUES];
    cl_kernel kernels[QUEUES];
    cl_mem destinations[QUEUES], sources[QUEUES];
    cl_event events[QUEUES];
    /* Remembers which launches asked for an event, since only those can be queried for times. */
    int hasEvent[QUEUES];
    size_t global;
} EventsTest;

static cl_int initEvents(UnitTestEntry *entry, EventsTest *test, cl_uint *sources,
                         cl_uint *destinations, const char *source)
{
    static const char step[] = "Init_MulEvtKernel";
    cl_int status = OpenDeviceProgram(entry, step, CL_DEVICE_TYPE_GPU, source, "",
                                      BUILD_LOG_NONE, &test->platform, &test->device,
                                      &test->context, &test->program);
    if (status != CL_SUCCESS)
        return status;
    for (int k = 0; k < QUEUES; ++k) {
        test->queues[k] = clCreateCommandQueue(test->context, test->device,
                                               CL_QUEUE_PROFILING_ENABLE, &status);
        CL_TRY_STATUS(entry, step, "clCreateCommandQueue", status);
    }
    /* The program and context must exist by now. Each queue gets its own 32-word slice of the host
       arrays, for example words 64 to 95 for queue 2. */
    for (int k = 0; k < QUEUES; ++k) {
        if ((status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_COPY_HOST_PTR,
                                          QUEUE_BYTES, destinations + k * WORDS_PER_QUEUE,
                                          &test->destinations[k])) != CL_SUCCESS ||
            (status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_COPY_HOST_PTR,
                                          QUEUE_BYTES, sources + k * WORDS_PER_QUEUE,
                                          &test->sources[k])) != CL_SUCCESS)
            return status;
        status = CreateKernelOnBuffers(entry, step, test->program, "MemoryCopy",
                                       &test->destinations[k], &test->sources[k],
                                       &test->kernels[k]);
        if (status != CL_SUCCESS)
            return status;
    }
    return CL_SUCCESS;
}

cl_int Init_MulEvtKernel(UnitTestEntry *entry)
{
    return InitMulEvtKernelSource(entry, copySource);
}

cl_int InitMulEvtKernelSource(UnitTestEntry *entry, const char *source)
{
    /* The record comes zeroed, which is what lets releaseEvents tell created handles from those
       never made. */
    EventsTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->global = WORDS_PER_QUEUE;
    cl_uint *sources = malloc(QUEUES * QUEUE_BYTES);
    cl_uint *destinations = calloc(QUEUES * WORDS_PER_QUEUE, sizeof(cl_uint));
    /* This status stands when either allocation fails, and the frees below accept a null pointer. */
    cl_int status = CL_OUT_OF_RESOURCES;
    if (sources && destinations) {
        for (int k = 0; k < QUEUES; ++k)
            for (int i = 0; i < WORDS_PER_QUEUE; ++i) {
                sources[k * WORDS_PER_QUEUE + i] = sourceWord(k, i);
                destinations[k * WORDS_PER_QUEUE + i] = ~sourceWord(k, i);
            }
        /* CL_MEM_COPY_HOST_PTR makes OpenCL copy the words while creating a buffer, so both host
           arrays can be freed as soon as this returns. */
        status = initEvents(entry, test, sources, destinations, source);
    }
    free(sources);
    free(destinations);
    return status;
}

/* Skips null handles, so it also works after a run that stopped halfway. The queues are released
   in the loop, which is why ReleaseOpenCL gets NULL in the queue's place. */
static void releaseEvents(UnitTestEntry *entry, EventsTest *test)
{
    for (int k = 0; k < QUEUES; ++k) {
        if (test->events[k])
            clReleaseEvent(test->events[k]);
        if (test->kernels[k])
            clReleaseKernel(test->kernels[k]);
        if (test->destinations[k])
            clReleaseMemObject(test->destinations[k]);
        if (test->sources[k])
            clReleaseMemObject(test->sources[k]);
        if (test->queues[k])
            clReleaseCommandQueue(test->queues[k]);
    }
    ReleaseOpenCL(NULL, NULL, test->program, test->context);
    free(test);
    /* ClearState does not free a record, it only forgets it, so the free above is needed and the
       slot must not keep the stale pointer. */
    ClearState(entry);
}

/* Launches, waits, logs the timed launches and checks every copy; 1 when one was wrong. */
static cl_int runEvents(UnitTestEntry *entry, EventsTest *test, int *wrong)
{
    static const char step[] = "Verify_MulEvtKernel";
    for (int k = 0; k < QUEUES; ++k) {
        /* An even random number asks for an event, an odd one passes NULL, so both ways of
           launching get mixed in a run. */
        test->hasEvent[k] = !(rand() & 1);
        CL_TRY(entry, step, clEnqueueNDRangeKernel,
               (test->queues[k], test->kernels[k], 1, NULL, &test->global, NULL, 0, NULL,
                test->hasEvent[k] ? &test->events[k] : NULL));
    }
    /* Waiting starts only after all launches are queued, so the queues can overlap. Profiling
       times are available only for completed commands, so this must come before the queries below. */
    for (int k = 0; k < QUEUES; ++k)
        CL_TRY(entry, step, clFinish, (test->queues[k]));
    for (int k = 0; k < QUEUES; ++k) {
        if (!test->hasEvent[k])
            continue;
        cl_ulong start = 0, end = 0;
        CL_TRY(entry, step, clGetEventProfilingInfo,
               (test->events[k], CL_PROFILING_COMMAND_START, sizeof start, &start, NULL));
        CL_TRY(entry, step, clGetEventProfilingInfo,
               (test->events[k], CL_PROFILING_COMMAND_END, sizeof end, &end, NULL));
        /* Profiling counters are in nanoseconds: a difference of 2500000 gives 0.0025 seconds. */
        double seconds = (double)(end - start) / 1e9;
        /* Nothing counts as copied megabytes; a zero time must not make 0/0. */
        LogMessage("%s: Instances: %10d, Copied %4d MBs, Time %10fs %10fMB/s\n", step,
                   WORDS_PER_QUEUE, 0, seconds, seconds > 0 ? 0.0 / seconds : 0.0);
        clReleaseEvent(test->events[k]);
        /* Clearing the handle keeps releaseEvents from releasing the same event again. */
        test->events[k] = NULL;
    }
    cl_uint result[WORDS_PER_QUEUE];
    for (int k = 0; k < QUEUES; ++k) {
        /* The read blocks, so result holds this queue's words before the comparison starts and can
           be reused for the next queue. */
        CL_TRY(entry, step, clEnqueueReadBuffer,
               (test->queues[k], test->destinations[k], CL_TRUE, 0, QUEUE_BYTES, result, 0, NULL,
                NULL));
        for (int i = 0; i < WORDS_PER_QUEUE; ++i) {
            if (result[i] != sourceWord(k, i)) {
                LogMessage("%s: Verification failure at %d, expected %08x got %08x.\n", step, i,
                           sourceWord(k, i), result[i]);
                *wrong = 1;
            }
        }
    }
    return CL_SUCCESS;
}

cl_int Verify_MulEvtKernel(UnitTestEntry *entry)
{
    EventsTest *test = GetStateRecord(entry);
    int wrong = 0;
    cl_int status = runEvents(entry, test, &wrong);
    /* Must come before SetFailureMessage: releasing ends with ClearState, which would free the
       message, and the message would take the record's place in the slot. */
    releaseEvents(entry, test);
    if (status == CL_SUCCESS && wrong) {
        SetFailureMessage(entry, "Verification failure");
        return CL_INVALID_VALUE;
    }
    return status;
}
