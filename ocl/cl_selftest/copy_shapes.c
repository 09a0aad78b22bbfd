/*
 * "memcpy_workgroups": a copy over random three-dimensional work-group shapes.
 * "memcpy_global_offsets": a 16 x 16 x 16 cube copied in 64 launches with global offsets.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "row_variants.h"
#include "steps.h"

/* Tests that three-dimensional launches reach every element, by copying buffers whose words reveal
   their position. Each destination starts as the inverse of its source, so an element that was
   skipped or written from the wrong place fails the comparison. The first test uses four random
   shapes with explicit work-group sizes and also logs the copy speed from the profiling times. The
   second covers one cube with small launches at different global offsets. In both, the init
   function leaves buffers and kernel in the entry's state record, and the verify function runs the
   copies, compares them on the host and releases the record. */
#define SHAPES 4

/* Word i of copy k's source: every word shows its place. Its destination starts with the
   inverted words, which no right copy leaves. */
static cl_uint sourceWord(int k, size_t i)
{
    /* The arithmetic wraps at 32 bits. Because the multiplier is odd, two different 32-bit indices
       within one copy give different words. Copy 0 starts with 1 and 2654435762. */
    return (cl_uint)i * 2654435761u + (cl_uint)k * 0x01000193u + 1u;
}

/* Rebuilds the global position from group and local ids, so wrong ids or sizes send the copy to
   the wrong element. In a launch of 8 x 4 x 2 the last item has x = 7, y = 3, z = 1 and copies
   element 32 + 24 + 7 = 63. The first argument is the destination. */
static const char workgroupSource[] =
    "__kernel void MemoryCopyWorkgroup(global unsigned int* a, global unsigned int* b)\n{\n"
    "\tsize_t x = get_group_id(0) * get_local_size(0) + get_local_id(0);\n"
    "\tsize_t y = get_group_id(1) * get_local_size(1) + get_local_id(1);\n"
    "\tsize_t z = get_group_id(2) * get_local_size(2) + get_local_id(2);\n"
    "\tsize_t ith = z * get_global_size(0) * get_global_size(1) + y * get_global_size(0) + x;\n"
    "\ta[ith] = b[ith];\n}\n";

/* The launch size is just the block's, so the cube's edge comes in as d. With offset 12 on each
   axis, the last item of a 4 x 4 x 4 block is at 15, 15, 15 and copies element 3840 + 240 + 15 =
   4095. */
static const char offsetsSource[] =
    "__kernel void MemoryCopyOffsets(global unsigned int* a, global unsigned int* b,\n"
    "\tunsigned int d)\n{\n"
    "\tsize_t x = get_global_offset(0) + get_group_id(0) * get_local_size(0) + get_local_id(0);\n"
    "\tsize_t y = get_global_offset(1) + get_group_id(1) * get_local_size(1) + get_local_id(1);\n"
    "\tsize_t z = get_global_offset(2) + get_group_id(2) * get_local_size(2) + get_local_id(2);\n"
    "\tsize_t ith = z * d * d + y * d + x;\n"
    "\ta[ith] = b[ith];\n}\n";

typedef struct {
    ClSession cl;
    cl_kernel kernel;
    /* a is the destination and b the source, in the kernel's argument order. */
    cl_mem a[SHAPES], b[SHAPES];
    /* Host copy of the source words, kept for the comparison after the launch. */
    cl_uint *source[SHAPES];
    /* Each global size is a multiple of the local size on the same axis. */
    size_t global[SHAPES][3], local[SHAPES][3];
} WorkgroupTest;

static size_t shapeElements(const WorkgroupTest *test, int k)
{
    /* An axis has at most 32 * 8 = 256 items, so a shape has at most 16777216 elements, or 64 MiB
       per buffer. */
    return test->global[k][0] * test->global[k][1] * test->global[k][2];
}

static cl_int createShape(UnitTestEntry *entry, WorkgroupTest *test, int k)
{
    static const char step[] = "Init_MemcpyWorkgroup";
    cl_int status;
    for (int dim = 0; dim < 3; ++dim) {
        /* One draw serves both sizes, which makes the global size divisible by the local one. If r
           % 8 + 1 is 3 and the second draw gives 5, the axis has 15 items in five groups of 3. */
        int r = rand();
        test->local[k][dim] = (size_t)(r % 8 + 1);
        test->global[k][dim] = (size_t)(rand() % 32 + 1) * (size_t)(r % 8 + 1);
    }
    size_t elements = shapeElements(test, k), bytes = elements * sizeof(cl_uint);
    test->source[k] = malloc(bytes);
    cl_uint *inverted = malloc(bytes);
    if (!test->source[k] || !inverted) {
        /* source[k] belongs to the record and is freed with it; the inverted words are needed no
           longer than this function. */
        free(inverted);
        return CL_OUT_OF_RESOURCES;
    }
    for (size_t i = 0; i < elements; ++i) {
        test->source[k][i] = sourceWord(k, i);
        inverted[i] = ~test->source[k][i];
    }
    /* CL_MEM_COPY_HOST_PTR copies the words while the buffer is created, so the host array can be
       freed right afterwards. */
    status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR, bytes,
                                 inverted, &test->a[k]);
    free(inverted);
    if (status != CL_SUCCESS)
        return status;
    return CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR, bytes,
                               test->source[k], &test->b[k]);
}

/* The given text must define a kernel MemoryCopyWorkgroup that takes the destination first and the
   source second. */
cl_int InitMemcpyWorkgroupSource(UnitTestEntry *entry, const char *source)
{
    static const char step[] = "Init_MemcpyWorkgroup";
    cl_int status;
    WorkgroupTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    /* Profiling has to be enabled on the queue, because copyShape reads the kernel's start and end
       times. */
    status = OpenProgramQueue(entry, step, CL_DEVICE_TYPE_GPU, source, "", BUILD_LOG_NONE,
                              CL_QUEUE_PROFILING_ENABLE, &test->cl);
    if (status != CL_SUCCESS)
        return status;
    for (int k = 0; k < SHAPES; ++k)
        if ((status = createShape(entry, test, k)) != CL_SUCCESS)
            return status;
    test->kernel = clCreateKernel(test->cl.program, "MemoryCopyWorkgroup", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    return CL_SUCCESS;
}

cl_int Init_MemcpyWorkgroup(UnitTestEntry *entry)
{
    return InitMemcpyWorkgroupSource(entry, workgroupSource);
}

static void releaseWorkgroupTest(UnitTestEntry *entry, WorkgroupTest *test)
{
    for (int k = 0; k < SHAPES; ++k) {
        if (test->a[k])
            clReleaseMemObject(test->a[k]);
        if (test->b[k])
            clReleaseMemObject(test->b[k]);
        free(test->source[k]);
    }
    ReleaseOpenCL(test->kernel, test->cl.queue, test->cl.program, test->cl.context);
    free(test);
    ClearState(entry);
}

/* Copies shape k, logs its speed and checks every element against the source. */
static cl_int copyShape(UnitTestEntry *entry, WorkgroupTest *test, int k, int *mismatch)
{
    static const char step[] = "Verify_MemcpyWorkgroup";
    size_t elements = shapeElements(test, k), bytes = elements * sizeof(cl_uint);
    cl_uint *result = malloc(bytes);
    /* Stays NULL when the launch fails, which is how the cleanup below knows whether there is an
       event to release. */
    cl_event event = NULL;
    cl_int status;
    /* A mismatch of -1 marks a missing result array and 1 marks wrong data, so that the caller can
       give each its own message. */
    if (!result) {
        *mismatch = -1;
        return CL_OUT_OF_RESOURCES;
    }
    if ((status = clSetKernelArg(test->kernel, 0, sizeof(cl_mem), &test->a[k])) != CL_SUCCESS ||
        (status = clSetKernelArg(test->kernel, 1, sizeof(cl_mem), &test->b[k])) != CL_SUCCESS) {
        ReportCallFailure(entry->name, step, __LINE__, "clSetKernelArg", status);
        free(result);
        return status;
    }
    /* The local size is passed explicitly, since the group shape is what this test varies. */
    status = clEnqueueNDRangeKernel(test->cl.queue, test->kernel, 3, NULL, test->global[k],
                                    test->local[k], 0, NULL, &event);
    if (!CL_FAILED(entry, step, "clEnqueueNDRangeKernel", status)) {
        /* This blocking read follows the kernel on the queue, so the kernel has finished when its
           times are asked for below. */
        status = clEnqueueReadBuffer(test->cl.queue, test->a[k], CL_TRUE, 0, bytes, result, 0, NULL,
                                     NULL);
        CL_FAILED(entry, step, "clEnqueueReadBuffer", status);
    }
    cl_ulong start = 0, end = 0;
    if (status == CL_SUCCESS) {
        status = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof start, &start,
                                         NULL);
        if (!CL_FAILED(entry, step, "clGetEventProfilingInfo", status)) {
            status = clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof end, &end,
                                             NULL);
            CL_FAILED(entry, step, "clGetEventProfilingInfo", status);
        }
    }
    if (event)
        clReleaseEvent(event);
    if (status == CL_SUCCESS) {
        /* Sizes are in units of 1048576 bytes and the times arrive in nanoseconds. 262144 elements
           are 1 MB; copied in 500000 ns, they give 2000 MB/s. */
        double mb = (double)elements * 4.0 / 1048576.0;
        double seconds = (double)(end - start) / 1e9;
        LogMessage("%s: Instances: %10zu, Copied %10f MBs, Time %10fs %10fMB/s\n", step,
                   elements, mb, seconds, mb / seconds);
        LogMetric("%s,%s%s,%f,%s\n", step, "", "", mb / seconds, "MB/S");
        /* A wrong word leaves status at CL_SUCCESS, because the OpenCL calls did work; the
           mismatch flag alone carries the failure. */
        for (size_t i = 0; i < elements; ++i) {
            if (result[i] != test->source[k][i]) {
                printf("%s: Verification failure at %d, expected %08x got %08x.\n", step, (int)i,
                       test->source[k][i], result[i]);
                *mismatch = 1;
                break;
            }
        }
    }
    free(result);
    return status;
}

cl_int Verify_MemcpyWorkgroup(UnitTestEntry *entry)
{
    WorkgroupTest *test = GetStateRecord(entry);
    cl_int status = CL_SUCCESS;
    int mismatch = 0;
    /* The first OpenCL error or wrong copy ends the loop, and the remaining shapes are not tried. */
    for (int k = 0; k < SHAPES && status == CL_SUCCESS && !mismatch; ++k)
        status = copyShape(entry, test, k, &mismatch);
    if (status == CL_SUCCESS && !mismatch) {
        status = clFinish(test->cl.queue);
        CL_FAILED(entry, "Verify_MemcpyWorkgroup", "clFinish", status);
    }
    /* Frees the record, so what follows uses nothing but the local status and mismatch. */
    releaseWorkgroupTest(entry, test);
    /* Tested before the general case below, which -1 would satisfy as well. */
    if (mismatch < 0) {
        SetFailureMessage(entry, "Results buffer allocation failure");
        return CL_OUT_OF_RESOURCES;
    }
    if (mismatch) {
        SetFailureMessage(entry, "Verification failure");
        return CL_INVALID_VALUE;
    }
    return status;
}

#define CUBE_EDGE 16u
/* 4096 words, or 16384 bytes. */
#define CUBE_ELEMENTS (CUBE_EDGE * CUBE_EDGE * CUBE_EDGE)
#define CUBE_BYTES (CUBE_ELEMENTS * sizeof(cl_uint))
/* Must divide CUBE_EDGE: four blocks per axis give the 64 launches. With 5, the blocks would start
   at 0, 5 and 10, and the last layer on each axis would be left uncopied. */
#define BLOCK_EDGE 4u

typedef struct {
    ClSession cl;
    cl_kernel kernel;
    cl_mem a, b;
    /* source is what the result is compared with; destination holds the inverted words that buffer
       a starts with. */
    cl_uint *source, *destination;
} OffsetsTest;

/* The given text must define a kernel MemoryCopyOffsets that takes the destination, the source and
   the cube's edge. */
cl_int InitMemcpyGlobalOffsetsSource(UnitTestEntry *entry, const char *source)
{
    static const char step[] = "Init_MemcpyGlobalOffsets";
    cl_int status;
    OffsetsTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    status = OpenProgramQueue(entry, step, CL_DEVICE_TYPE_GPU, source, "", BUILD_LOG_NONE,
                              CL_QUEUE_PROFILING_ENABLE, &test->cl);
    if (status != CL_SUCCESS)
        return status;
    test->source = malloc(CUBE_BYTES);
    test->destination = malloc(CUBE_BYTES);
    if (!test->source || !test->destination)
        return CL_OUT_OF_RESOURCES;
    printf("Initialise %d elements.. \n", (int)CUBE_ELEMENTS);
    for (size_t i = 0; i < CUBE_ELEMENTS; ++i) {
        test->source[i] = sourceWord(0, i);
        test->destination[i] = ~test->source[i];
    }
    /* Buffer a starts with the inverted words, so a block that no launch reached differs from the
       source throughout. */
    if ((status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR,
                                      CUBE_BYTES, test->destination, &test->a)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR,
                                      CUBE_BYTES, test->source, &test->b)) != CL_SUCCESS)
        return status;
    status = CreateKernelOnBuffers(entry, step, test->cl.program, "MemoryCopyOffsets", &test->a,
                                   &test->b, &test->kernel);
    if (status != CL_SUCCESS)
        return status;
    static const cl_uint edge = CUBE_EDGE;
    /* The kernel cannot get the edge from get_global_size, which is 4 in these launches. */
    CL_TRY(entry, step, clSetKernelArg, (test->kernel, 2, sizeof edge, &edge));
    return CL_SUCCESS;
}

cl_int Init_MemcpyGlobalOffsets(UnitTestEntry *entry)
{
    return InitMemcpyGlobalOffsetsSource(entry, offsetsSource);
}

/* Copies the cube block by block, reads it back once at the end and compares it with the source.
   The first wrong word ends it with CL_INVALID_VALUE. */
static cl_int copyCube(UnitTestEntry *entry, OffsetsTest *test, cl_uint *result)
{
    static const char step[] = "Verify_MemcpyGlobalOffsets";
    const size_t global[3] = {BLOCK_EDGE, BLOCK_EDGE, BLOCK_EDGE};
    /* The blocks touch without overlapping, so each element is the job of a single launch. */
    for (size_t z = 0; z + BLOCK_EDGE <= CUBE_EDGE; z += BLOCK_EDGE)
        for (size_t y = 0; y + BLOCK_EDGE <= CUBE_EDGE; y += BLOCK_EDGE)
            for (size_t x = 0; x + BLOCK_EDGE <= CUBE_EDGE; x += BLOCK_EDGE) {
                const size_t offset[3] = {x, y, z};
                /* Without a local size the runtime picks the groups. The kernel adds offset, group
                   and local position, so it does not depend on that choice. */
                CL_TRY(entry, step, clEnqueueNDRangeKernel,
                       (test->cl.queue, test->kernel, 3, offset, global, NULL, 0, NULL, NULL));
                /* Finishes each block before the next is launched, so a failure is reported at the
                   launch it belongs to. */
                CL_TRY(entry, step, clFinish, (test->cl.queue));
            }
    CL_TRY(entry, step, clEnqueueReadBuffer,
           (test->cl.queue, test->a, CL_TRUE, 0, CUBE_BYTES, result, 0, NULL, NULL));
    /* The index in a failure gives the place in the cube: 273 is 256 + 16 + 1, that is x = 1, y =
       1, z = 1. */
    for (cl_uint i = 0; i < CUBE_ELEMENTS; ++i) {
        if (result[i] != test->source[i]) {
            printf("%s: Verification failure at %d, expected %08x got %08x.\n", step, (int)i,
                   test->source[i], result[i]);
            return CL_INVALID_VALUE;
        }
    }
    printf(" %d elements checked \n", (int)CUBE_ELEMENTS);
    return CL_SUCCESS;
}

cl_int Verify_MemcpyGlobalOffsets(UnitTestEntry *entry)
{
    OffsetsTest *test = GetStateRecord(entry);
    cl_uint *result = malloc(CUBE_BYTES);
    /* Remembered separately because the array is freed before the failure message is chosen. */
    int allocated = result != NULL;
    /* Without a result array no launch is made, but the releases below still run. */
    cl_int status = allocated ? copyCube(entry, test, result) : CL_OUT_OF_HOST_MEMORY;
    clReleaseMemObject(test->a);
    clReleaseMemObject(test->b);
    ReleaseOpenCL(test->kernel, test->cl.queue, test->cl.program, test->cl.context);
    free(test->source);
    free(test->destination);
    free(result);
    free(test);
    ClearState(entry);
    if (!allocated)
        SetFailureMessage(entry, "Results buffer allocation failure");
    return status;
}
