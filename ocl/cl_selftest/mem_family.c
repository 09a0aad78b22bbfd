/* The engine behind the six memory-bandwidth rows. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mem_family.h"

/* The read kernels need the most: four sources and one output. */
#define MAX_BUFFERS 5

/* State carried from MemFamilyInit to MemFamilyVerify. It starts zeroed, so releaseTest can tell
   from a null handle what was never created. The five buffers are shared by all element types,
   while each type has its own program and kernel. host is a scratch area that exists only during
   initialisation. */
typedef struct {
    const MemFamilySpec *spec;
    cl_context context;
    cl_program programs[MEM_FAMILY_TYPES];
    cl_kernel kernels[MEM_FAMILY_TYPES];
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    cl_mem buffers[MAX_BUFFERS];
    size_t instances, localSize;
    cl_event event;
    uint32_t *host;
} MemFamilyTest;

static int bufferCount(const MemFamilySpec *spec)
{
    return spec->access == MEM_ACCESS_COPY ? 2 : spec->access == MEM_ACCESS_READ ? 5 : 4;
}

/* Whether the kernel writes buffer b: the copy's a, the read's out, all four writes. */
static int writtenBuffer(const MemFamilySpec *spec, int b)
{
    switch (spec->access) {
    case MEM_ACCESS_COPY:
        return b == 0;
    case MEM_ACCESS_READ:
        return b == 4;
    default:
        return 1;
    }
}

/* Buffer i later becomes kernel argument i, so the order here must match the parameter lists of
   the kernel sources. The copy's buffer 0 is left with flags 0, which OpenCL takes as read-write,
   and gets no initial data because measure fills it before each run. */
static cl_int createBuffers(UnitTestEntry *entry, MemFamilyTest *test)
{
    const MemFamilySpec *spec = test->spec;
    cl_int status;
    for (int i = 0; i < bufferCount(spec); ++i) {
        cl_mem_flags flags = 0;
        void *host = NULL;
        if (spec->access == MEM_ACCESS_WRITE || (spec->access == MEM_ACCESS_READ && i == 4))
            flags = CL_MEM_WRITE_ONLY;
        else if (spec->access == MEM_ACCESS_READ || i == 1) {
            /* The copy's source is its buffer 1; the reads' sources are 0 to 3. */
            int source = spec->access == MEM_ACCESS_COPY ? 0 : i;
            for (uint32_t w = 0; w < MEM_FAMILY_WORDS; ++w)
                test->host[w] = MemFamilySourceWord(spec, source, w);
            /* CL_MEM_COPY_HOST_PTR makes the runtime copy the words during clCreateBuffer, which
               is why the one host array can be refilled for the next buffer and freed after
               initialisation. */
            flags = CL_MEM_COPY_HOST_PTR;
            host = test->host;
        }
        test->buffers[i] = clCreateBuffer(test->context, flags, MEM_FAMILY_BUFFER_BYTES, host,
                                          &status);
        CL_TRY_STATUS(entry, spec->initStep, "clCreateBuffer", status);
    }
    return CL_SUCCESS;
}

/* Builds the program for type t and binds the buffers, which must therefore exist already. The
   last argument, n, is left for measure to set. */
static cl_int createKernel(UnitTestEntry *entry, MemFamilyTest *test, int t)
{
    const MemFamilySpec *spec = test->spec;
    cl_int status;
    char *source = MemFamilySource(spec, t);
    if (!source)
        return CL_OUT_OF_RESOURCES;
    status = BuildProgramFromSource(entry, spec->initStep, test->context, test->device, source,
                                    "", BUILD_LOG_NONE, &test->programs[t]);
    /* The text is needed only for the build, so it is freed before the status is looked at and no
       return path has to do it. */
    free(source);
    if (status != CL_SUCCESS)
        return status;
    test->kernels[t] = clCreateKernel(test->programs[t], spec->kernelName, &status);
    CL_TRY_STATUS(entry, spec->initStep, "clCreateKernel", status);
    for (int i = 0; i < bufferCount(spec); ++i)
        CL_TRY(entry, spec->initStep, clSetKernelArg,
               (test->kernels[t], (cl_uint)i, sizeof(cl_mem), &test->buffers[i]));
    return CL_SUCCESS;
}

/* Profiling must be enabled on the queue, or measure could not read the start and end times of its
   event. Buffers need just the context, so they may come before the queue (reads) or after it
   (copies and writes), but they must precede the kernels, which take them as arguments. */
static cl_int initOpenCL(UnitTestEntry *entry, MemFamilyTest *test)
{
    const MemFamilySpec *spec = test->spec;
    cl_int status = OpenDeviceContext(entry, spec->initStep, CL_DEVICE_TYPE_GPU,
                                      &test->platform, &test->device, &test->context);
    if (status != CL_SUCCESS)
        return status;
    if (spec->access == MEM_ACCESS_READ && (status = createBuffers(entry, test)) != CL_SUCCESS)
        return status;
    test->queue = clCreateCommandQueue(test->context, test->device, CL_QUEUE_PROFILING_ENABLE,
                                       &status);
    CL_TRY_STATUS(entry, spec->initStep, "clCreateCommandQueue", status);
    if (spec->access != MEM_ACCESS_READ && (status = createBuffers(entry, test)) != CL_SUCCESS)
        return status;
    for (int t = 0; t < MEM_FAMILY_TYPES; ++t)
        if ((status = createKernel(entry, test, t)) != CL_SUCCESS)
            return status;
    return CL_SUCCESS;
}

/* spec is kept by pointer and must outlive the record. The write rows have no source data, so they
   get no host array. */
cl_int MemFamilyInit(UnitTestEntry *entry, const MemFamilySpec *spec)
{
    MemFamilyTest *test = calloc(1, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->spec = spec;
    if (spec->access != MEM_ACCESS_WRITE) {
        test->host = malloc(MEM_FAMILY_BUFFER_BYTES);
        if (!test->host) {
            free(test);
            return CL_OUT_OF_RESOURCES;
        }
    }
    /* The record is attached before any OpenCL call, so whatever initOpenCL managed to create
       stays reachable through entry if a later step fails. */
    SetStateRecord(entry, test);
    cl_int status = initOpenCL(entry, test);
    /* Runs on success and failure alike; free accepts the null pointer of the write rows. */
    free(test->host);
    test->host = NULL;
    return status;
}

/* Frees the record itself, so test must not be used after this call. It copes with a partly filled
   record, since null handles are skipped. */
static void releaseTest(UnitTestEntry *entry, MemFamilyTest *test)
{
    for (int t = 0; t < MEM_FAMILY_TYPES; ++t) {
        if (test->kernels[t])
            clReleaseKernel(test->kernels[t]);
        if (test->programs[t])
            clReleaseProgram(test->programs[t]);
    }
    for (int i = 0; i < MAX_BUFFERS; ++i)
        if (test->buffers[i])
            clReleaseMemObject(test->buffers[i]);
    if (test->event)
        clReleaseEvent(test->event);
    ReleaseOpenCL(NULL, test->queue, NULL, test->context);
    free(test);
    ClearState(entry);
}

/* The format is chosen at run time, so spec->line must name the argument order that
   spec->resultFormat expects. A mismatch would print an int as a size_t or the reverse, and the
   compiler could not be relied on to notice. */
static void logResult(const MemFamilyTest *test, int t, int mb, double seconds, double rate)
{
    const MemFamilySpec *spec = test->spec;
    const char *type = MemFamilyTypeNames[t];
    switch (spec->line) {
    case MEM_LINE_PLAIN:
        LogMessage(spec->resultFormat, type, test->instances, spec->perInstance, mb, seconds,
                   rate);
        break;
    case MEM_LINE_MB_THEN_LOCAL:
        LogMessage(spec->resultFormat, type, test->instances, spec->perInstance, mb,
                   test->localSize, seconds, rate);
        break;
    case MEM_LINE_LOCAL_THEN_MB:
        LogMessage(spec->resultFormat, type, test->instances, spec->perInstance,
                   test->localSize, mb, seconds, rate);
        break;
    }
    LogMetric("%s,%s%s,%f,%s\n", spec->verifyStep, type, "", rate, "MB/S");
}

/* Runs the kernel of type t once and logs its speed. */
static cl_int measure(UnitTestEntry *entry, MemFamilyTest *test, int t)
{
    const MemFamilySpec *spec = test->spec;
    const char *step = spec->verifyStep;
    const cl_uint n = MEM_FAMILY_PER_ITEM;
    const cl_uint poison = MEM_FAMILY_POISON;
    /* Kept in the record because the launch takes their addresses and logResult prints them
       afterwards. */
    test->instances = MemFamilyInstances(t);
    test->localSize = MemFamilyLocalSize(spec, t);

    /* Neither an earlier type's result nor an element the kernel skipped may pass; every
       written buffer is filled, which also touches its pages before the timed kernel. */
    for (int b = 0; b < bufferCount(spec); ++b) {
        if (!writtenBuffer(spec, b))
            continue;
        CL_TRY(entry, step, clEnqueueFillBuffer,
               (test->queue, test->buffers[b], &poison, sizeof poison, 0, MEM_FAMILY_BUFFER_BYTES,
                0, NULL, NULL));
    }
    /* Waits for the fills, so that they are finished before the kernel is queued and timed. */
    CL_TRY(entry, step, clFinish, (test->queue));
    /* n is the argument after the buffers. */
    CL_TRY(entry, step, clSetKernelArg,
           (test->kernels[t], (cl_uint)bufferCount(spec), sizeof n, &n));
    if (spec->access == MEM_ACCESS_READ)
        LogMessage("Performing %d memory reads per kernel instance, totalling %zu memory "
                   "loads...\n",
                   (int)n, test->instances * n);
    CL_TRY(entry, step, clEnqueueNDRangeKernel,
           (test->queue, test->kernels[t], 1, NULL, &test->instances, &test->localSize, 0, NULL,
            &test->event));
    /* The profiling times can be read only once the command has completed. */
    CL_TRY(entry, step, clFinish, (test->queue));
    cl_ulong start = 0, end = 0;
    CL_TRY(entry, step, clGetEventProfilingInfo,
           (test->event, CL_PROFILING_COMMAND_START, sizeof start, &start, NULL));
    CL_TRY(entry, step, clGetEventProfilingInfo,
           (test->event, CL_PROFILING_COMMAND_END, sizeof end, &end, NULL));
    clReleaseEvent(test->event);
    /* Cleared so that releaseTest does not release the same event again if a later type fails
       before its launch. */
    test->event = NULL;

    /* Profiling times are in nanoseconds. */
    double seconds = (double)(end - start) / 1e9;
    /* instances << t is 524288 for every type, because instances halve as the element size
       doubles. Shifted by 15 this gives 16 MB for the copies, and by 13 it gives 64 MB for the
       four buffers of the reads and writes. */
    int mb = (int)((test->instances << t) >> spec->mbShift);
    logResult(test, t, mb, seconds, (double)mb / seconds);
    return CL_SUCCESS;
}

/* Returns 1 when every checked word of type t is right; logs the first that is not.
   sums holds the read kernels' expected words. */
static int check(const MemFamilyTest *test, int t, const uint32_t *words, const uint32_t *sums)
{
    const MemFamilySpec *spec = test->spec;
    size_t count = MemFamilyCheckedWords(spec, t);
    for (size_t i = 0; i < count; ++i) {
        uint32_t expected = spec->access == MEM_ACCESS_READ
                                ? sums[i]
                                : MemFamilyExpectedWord(spec, t, (uint32_t)i);
        /* Stops at the first wrong word, so a badly broken kernel logs one line for the type and
           not millions. */
        if (words[i] == expected)
            continue;
        if (spec->access == MEM_ACCESS_COPY)
            LogMessage(spec->strided ? "%s: Verification failure at %d, expected %u got %u.\n"
                                     : "%s: Verification failure at %d, expected %08x got %08x.\n",
                       spec->verifyStep, (int)i, expected, words[i]);
        else
            LogMessage("Verification Error at %d, got %08x expected %08x!\n", (int)i, words[i],
                       expected);
        return 0;
    }
    return 1;
}

/* Runs after MemFamilyInit and consumes its record: both the early return and the normal end pass
   through releaseTest. A runtime error ends the loop with its own status, while wrong data is
   counted and turned into CL_INVALID_VALUE at the end. */
cl_int MemFamilyVerify(UnitTestEntry *entry)
{
    MemFamilyTest *test = GetStateRecord(entry);
    /* Fetched before the record is freed, because the allocation failure path still reads the spec
       after releaseTest. */
    const MemFamilySpec *spec = test->spec;
    uint32_t *words = malloc(MEM_FAMILY_BUFFER_BYTES);
    uint32_t *sums = spec->access == MEM_ACCESS_READ ? malloc(MEM_FAMILY_BUFFER_BYTES) : NULL;
    if (!words || (spec->access == MEM_ACCESS_READ && !sums)) {
        free(words);
        free(sums);
        releaseTest(entry, test);
        SetFailureMessage(entry, "Results buffer allocation failure");
        return spec->resultAllocationStatus;
    }
    int mismatches = 0;
    cl_int status = CL_SUCCESS;
    /* Each type must be checked before the next is measured, since the next one overwrites the
       same buffers. */
    for (int t = 0; t < MEM_FAMILY_TYPES && status == CL_SUCCESS; ++t) {
        status = measure(entry, test, t);
        if (status != CL_SUCCESS)
            break;
        if (sums)
            MemFamilyReadSums(spec, t, sums);
        int wrong = 0;
        /* Reads back one written buffer at a time into the same host array and stops at the first
           bad one, so mismatches counts types, not buffers or words. */
        for (int b = 0; b < bufferCount(spec) && !wrong; ++b) {
            if (!writtenBuffer(spec, b))
                continue;
            /* The blocking read guarantees that words is filled before check looks at it. */
            status = clEnqueueReadBuffer(test->queue, test->buffers[b], CL_TRUE, 0,
                                         MEM_FAMILY_BUFFER_BYTES, words, 0, NULL, NULL);
            if (CL_FAILED(entry, spec->verifyStep, "clEnqueueReadBuffer", status))
                break;
            wrong = !check(test, t, words, sums);
        }
        if (status != CL_SUCCESS)
            break;
        if (wrong) {
            ++mismatches;
            /* The copies measure every type before they fail; reads and writes stop. */
            if (spec->access != MEM_ACCESS_COPY)
                break;
        }
    }
    free(words);
    free(sums);
    releaseTest(entry, test);
    if (status == CL_SUCCESS && mismatches) {
        SetFailureMessage(entry, "Verification failure");
        status = CL_INVALID_VALUE;
    }
    return status;
}
