/*
 * "bbox": bounding boxes of 100 random triangle meshes, a partial pass and a collecting
 * pass per object chained by events on an out-of-order queue, compared with the host's.
 */
#include <stdlib.h>
#include <string.h>

#include "bbox.h"
#include "steps.h"

/* Computes the bounding box of each random mesh on the GPU and compares it bit for bit with
   BBoxReference. Init makes the meshes, copies them into device buffers, builds the kernels and
   records the expected boxes, after which the host meshes are freed. In launch, 512 work-items per
   object each write a partial box, and a single-item kernel then folds these into one. The event
   of an object's first pass holds back its second, and both events later supply the timing. Verify
   compares the boxes, releases everything and only then reports a mismatch. */
#define BBOX_GLOBAL 512
#define BBOX_LOCAL 32
/* Buffer sizes follow how the kernels address memory. Indices are 16-bit, and vertices and partial
   boxes are packed three floats apiece, as vload3 and vstore3 expect. */
#define INDEX_BYTES (BBOX_VERTICES * sizeof(uint16_t))
#define VERTEX_BYTES (BBOX_VERTICES * 3 * sizeof(float))
#define PARTIAL_BYTES (BBOX_GLOBAL * 3 * sizeof(float))
/* A float3 takes the space of four floats in memory, so each result needs 16 bytes although only
   three components carry data. */
#define RESULT_BYTES (4 * sizeof(float))

/* Three ushort2 values hold six indices, that is two triangles: (p1.x, p1.y, p2.x) and (p2.y,
   p3.x, p3.y). Item 5 takes pairs 5, 517, 1029 and so on; 15393 triangles give 7696 pairs, so
   items 0 to 15 get 16 pairs and the others 15. An item that counts no triangle stores (MAXFLOAT,
   -MAXFLOAT), which leaves the collected box unchanged. The two sizes defined in the text must
   agree with BBOX_LOCAL and BBOX_GLOBAL. */
const char BBoxSource[] =
    "#define WORK_GROUP_SIZE 32\n"
    "#define GLOBAL_SIZE 512\n"
    "\n"
    "static void Include(float3 v, float3* lo, float3* hi)\n"
    "{\n"
    "\t*lo = fmin(*lo, v);\n"
    "\t*hi = fmax(*hi, v);\n"
    "}\n"
    "\n"
    "__kernel __attribute__((reqd_work_group_size(WORK_GROUP_SIZE, 1, 1)))\n"
    "void BoundingBox(__global ushort2* indexes, __global float* vertices,\n"
    "\t__global float* mins, __global float* maxes,\n"
    "\tconst uint numberOfTriangles, const uint stride)\n"
    "{\n"
    "\tfloat3 lo0 = (float3)(MAXFLOAT), lo1 = lo0;\n"
    "\tfloat3 hi0 = (float3)(-MAXFLOAT), hi1 = hi0;\n"
    "\tfor (uint ind = get_global_id(0); ind < (numberOfTriangles >> 1); ind += GLOBAL_SIZE) {\n"
    "\t\tushort2 p1 = indexes[3 * ind];\n"
    "\t\tushort2 p2 = indexes[3 * ind + 1];\n"
    "\t\tushort2 p3 = indexes[3 * ind + 2];\n"
    "\t\tif (p1.x != p1.y && p1.x != p2.x && p1.y != p2.x) {\n"
    "\t\t\tInclude(vload3(p1.x * stride, vertices), &lo0, &hi0);\n"
    "\t\t\tInclude(vload3(p1.y * stride, vertices), &lo0, &hi0);\n"
    "\t\t\tInclude(vload3(p2.x * stride, vertices), &lo0, &hi0);\n"
    "\t\t}\n"
    "\t\tif (p2.y != p3.x && p2.y != p3.y && p3.x != p3.y) {\n"
    "\t\t\tInclude(vload3(p2.y * stride, vertices), &lo1, &hi1);\n"
    "\t\t\tInclude(vload3(p3.x * stride, vertices), &lo1, &hi1);\n"
    "\t\t\tInclude(vload3(p3.y * stride, vertices), &lo1, &hi1);\n"
    "\t\t}\n"
    "\t}\n"
    "\tvstore3(fmin(lo0, lo1), get_global_id(0), mins);\n"
    "\tvstore3(fmax(hi0, hi1), get_global_id(0), maxes);\n"
    "}\n"
    "\n"
    "__kernel __attribute__((reqd_work_group_size(1, 1, 1)))\n"
    "void BoundingBoxCollect(__global float* mins, __global float* maxes,\n"
    "\t__global float3* resultmin, __global float3* resultmax)\n"
    "{\n"
    "\tfloat3 lo0 = (float3)(MAXFLOAT), lo1 = lo0;\n"
    "\tfloat3 hi0 = (float3)(-MAXFLOAT), hi1 = hi0;\n"
    "\tfor (uint i = 0; i < GLOBAL_SIZE; i += 2) {\n"
    "\t\tlo0 = fmin(lo0, vload3(i, mins));\n"
    "\t\thi0 = fmax(hi0, vload3(i, maxes));\n"
    "\t\tlo1 = fmin(lo1, vload3(i + 1, mins));\n"
    "\t\thi1 = fmax(hi1, vload3(i + 1, maxes));\n"
    "\t}\n"
    "\tresultmin[0] = fmin(lo0, lo1);\n"
    "\tresultmax[0] = fmax(hi0, hi1);\n"
    "}\n";

typedef struct {
    cl_mem indices, vertices, partialMin, partialMax, resultMin, resultMax;
    /* Filled by the enqueue calls in launch. Each is needed until its times have been read and is
       released in releaseBBoxTest. */
    cl_event partialDone, collectDone;
    float expectedMin[3], expectedMax[3];
} BBoxObject;

typedef struct {
    ClSession cl;
    cl_kernel boundingBox, collect;
    BBoxObject objects[BBOX_OBJECTS];
    /* Host copies of the meshes, present only while Init runs; freeHostMeshes resets them to null. */
    uint16_t *indices[BBOX_OBJECTS];
    float *vertices[BBOX_OBJECTS];
    size_t global, local;
} BBoxTest;

static cl_int createObjectBuffers(UnitTestEntry *entry, BBoxTest *test, int o)
{
    static const char step[] = "Init_BBoxKernel";
    /* Copying at creation makes the buffers independent of the host arrays, which is why Init may
       free those before any kernel runs. */
    const cl_mem_flags input = CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR;
    const cl_context context = test->cl.context;
    BBoxObject *object = &test->objects[o];
    cl_int status;
    if ((status = CreateCheckedBuffer(entry, step, context, input, INDEX_BYTES, test->indices[o],
                                      &object->indices)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, context, input, VERTEX_BYTES,
                                      test->vertices[o], &object->vertices)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, context, 0, PARTIAL_BYTES, NULL,
                                      &object->partialMin)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, context, 0, PARTIAL_BYTES, NULL,
                                      &object->partialMax)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, context, 0, RESULT_BYTES, NULL,
                                      &object->resultMin)) != CL_SUCCESS)
        return status;
    return CreateCheckedBuffer(entry, step, context, 0, RESULT_BYTES, NULL, &object->resultMax);
}

static cl_int initOpenCL(UnitTestEntry *entry, BBoxTest *test, const char *source)
{
    static const char step[] = "Init_BBoxKernel";
    /* Profiling must be enabled for launch to read event times. Out-of-order execution lets
       objects overlap, so the order within an object rests on events alone. */
    cl_int status = OpenDeviceQueue(
        entry, step, CL_DEVICE_TYPE_GPU,
        CL_QUEUE_PROFILING_ENABLE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE, &test->cl.platform,
        &test->cl.device, &test->cl.context, &test->cl.queue);
    if (status != CL_SUCCESS)
        return status;
    for (int o = 0; o < BBOX_OBJECTS; ++o)
        if ((status = createObjectBuffers(entry, test, o)) != CL_SUCCESS)
            return status;
    status = BuildProgramFromSource(entry, step, test->cl.context, test->cl.device, source,
                                    "-cl-fast-relaxed-math -cl-mad-enable", BUILD_LOG_NONE,
                                    &test->cl.program);
    if (status != CL_SUCCESS)
        return status;
    test->boundingBox = clCreateKernel(test->cl.program, "BoundingBox", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    test->collect = clCreateKernel(test->cl.program, "BoundingBoxCollect", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    return CL_SUCCESS;
}

static void freeHostMeshes(BBoxTest *test)
{
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        free(test->indices[o]);
        free(test->vertices[o]);
        test->indices[o] = NULL;
        test->vertices[o] = NULL;
    }
}

cl_int InitBBoxKernelSource(UnitTestEntry *entry, const char *source)
{
    BBoxTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->global = BBOX_GLOBAL;
    test->local = BBOX_LOCAL;
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        test->indices[o] = malloc(INDEX_BYTES);
        test->vertices[o] = malloc(VERTEX_BYTES);
        if (!test->indices[o] || !test->vertices[o]) {
            freeHostMeshes(test);
            return CL_OUT_OF_RESOURCES;
        }
        for (int i = 0; i < BBOX_VERTICES; ++i)
            test->indices[o][i] = (uint16_t)(random() % BBOX_VERTICES);
        for (int i = 0; i < 3 * BBOX_VERTICES; ++i) {
            /* Drawing the numerator in its own statement fixes the order of the two random()
               calls. Within one expression C leaves that order open, and the same seed could give
               different meshes. */
            float numerator = (float)random();
            test->vertices[o][i] = numerator / (float)random();
        }
    }
    cl_int status = initOpenCL(entry, test, source);
    /* The reference reads the host meshes, so it has to run before they are freed. It is skipped
       once OpenCL setup has failed. */
    for (int o = 0; o < BBOX_OBJECTS && status == CL_SUCCESS; ++o)
        BBoxReference(test->indices[o], BBOX_TRIANGLES, test->vertices[o],
                      test->objects[o].expectedMin, test->objects[o].expectedMax);
    freeHostMeshes(test);
    return status;
}

cl_int Init_BBoxKernel(UnitTestEntry *entry)
{
    return InitBBoxKernelSource(entry, BBoxSource);
}

static cl_int launch(UnitTestEntry *entry, BBoxTest *test)
{
    static const char step[] = "Verify_BBoxKernel";
    /* vload3 already multiplies its offset by three, so a stride of 1 suits packed vertices: index
       7 reads floats 21 to 23. */
    const cl_uint triangles = BBOX_TRIANGLES, stride = 1;
    const size_t one = 1;
    /* An enqueued kernel keeps the argument values it was enqueued with, so one kernel object can
       be given new buffers for each object while earlier launches are still pending. */
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        BBoxObject *object = &test->objects[o];
        CL_TRY(entry, step, clSetKernelArg,
               (test->boundingBox, 0, sizeof(cl_mem), &object->indices));
        CL_TRY(entry, step, clSetKernelArg,
               (test->boundingBox, 1, sizeof(cl_mem), &object->vertices));
        CL_TRY(entry, step, clSetKernelArg,
               (test->boundingBox, 2, sizeof(cl_mem), &object->partialMin));
        CL_TRY(entry, step, clSetKernelArg,
               (test->boundingBox, 3, sizeof(cl_mem), &object->partialMax));
        CL_TRY(entry, step, clSetKernelArg, (test->boundingBox, 4, sizeof triangles, &triangles));
        CL_TRY(entry, step, clSetKernelArg, (test->boundingBox, 5, sizeof stride, &stride));
        CL_TRY(entry, step, clEnqueueNDRangeKernel,
               (test->cl.queue, test->boundingBox, 1, NULL, &test->global, &test->local, 0, NULL,
                &object->partialDone));
    }
    /* Collecting starts in a second loop, so the first passes of all objects are already queued
       and can overlap. */
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        BBoxObject *object = &test->objects[o];
        CL_TRY(entry, step, clSetKernelArg,
               (test->collect, 0, sizeof(cl_mem), &object->partialMin));
        CL_TRY(entry, step, clSetKernelArg,
               (test->collect, 1, sizeof(cl_mem), &object->partialMax));
        CL_TRY(entry, step, clSetKernelArg, (test->collect, 2, sizeof(cl_mem), &object->resultMin));
        CL_TRY(entry, step, clSetKernelArg, (test->collect, 3, sizeof(cl_mem), &object->resultMax));
        /* Waiting on partialDone is what keeps this kernel from reading partial boxes before they
           are written; the queue itself promises no order. */
        CL_TRY(entry, step, clEnqueueNDRangeKernel,
               (test->cl.queue, test->collect, 1, NULL, &one, &one, 1, &object->partialDone,
                &object->collectDone));
    }
    /* Event times are available only once the commands are complete, so everything must finish
       before the queries below. */
    CL_TRY(entry, step, clFinish, (test->cl.queue));
    /* The largest and smallest possible values, so the first object replaces both. The result is
       the span from the first start to the last end, with overlaps counted once: runs of 0 to 4
       and 2 to 6 give 6, not 8. */
    cl_ulong earliest = ~(cl_ulong)0, latest = 0;
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        cl_ulong start = 0, end = 0;
        CL_TRY(entry, step, clGetEventProfilingInfo,
               (test->objects[o].partialDone, CL_PROFILING_COMMAND_START, sizeof start, &start,
                NULL));
        CL_TRY(entry, step, clGetEventProfilingInfo,
               (test->objects[o].collectDone, CL_PROFILING_COMMAND_END, sizeof end, &end, NULL));
        if (start < earliest)
            earliest = start;
        if (end > latest)
            latest = end;
    }
    /* Profiling times are in nanoseconds: 2500000 becomes 2.5 ms. */
    double ms = (double)(latest - earliest) / 1e6;
    LogMessage("  Objects: %8d, # triangles per object: %8d, Computing instances per object: "
               "%4zu, Time - start - stop: %10fms\n",
               BBOX_OBJECTS, BBOX_TRIANGLES, test->global, ms);
    LogMetric("%s,%s%s,%f,%s\n", step, "speed", "", ms, "mS");
    return CL_SUCCESS;
}

/* Reads object o's box and compares it with the host's; sets *wrong on a difference. */
static cl_int compare(UnitTestEntry *entry, BBoxTest *test, int o, int *wrong)
{
    static const char step[] = "Verify_BBoxKernel";
    BBoxObject *object = &test->objects[o];
    /* Row 0 receives the minimum and row 1 the maximum. Each read takes 12 of the 16 bytes,
       leaving out the padding component. */
    float found[2][3];
    CL_TRY(
        entry, step, clEnqueueReadBuffer,
        (test->cl.queue, object->resultMin, CL_TRUE, 0, sizeof found[0], found[0], 0, NULL, NULL));
    CL_TRY(
        entry, step, clEnqueueReadBuffer,
        (test->cl.queue, object->resultMax, CL_TRUE, 0, sizeof found[1], found[1], 0, NULL, NULL));
    CL_TRY(entry, step, clFinish, (test->cl.queue));
    /* An exact comparison works because the kernels only select coordinates with fmin and fmax and
       compute no new ones, so no rounding can creep in despite the relaxed math options. */
    if (memcmp(found[0], object->expectedMin, sizeof found[0]) == 0 &&
        memcmp(found[1], object->expectedMax, sizeof found[1]) == 0)
        return CL_SUCCESS;
    LogMessage("Verification error2: %s: Object instance %d, Input size %d vertices, Found mins "
               "(%f, %f, %f) <> expected mins(%f, %f, %f), Found max(%f, %f, %f) <>  expected "
               "max(%f, %f, %f).\n",
               step, o, BBOX_VERTICES, found[0][0], found[0][1], found[0][2],
               object->expectedMin[0], object->expectedMin[1], object->expectedMin[2],
               found[1][0], found[1][1], found[1][2], object->expectedMax[0],
               object->expectedMax[1], object->expectedMax[2]);
    *wrong = 1;
    /* A mismatch still returns success, so that the caller goes on to the next object; only *wrong
       carries it. */
    return CL_SUCCESS;
}

static void releaseBBoxTest(UnitTestEntry *entry, BBoxTest *test)
{
    for (int o = 0; o < BBOX_OBJECTS; ++o) {
        BBoxObject *object = &test->objects[o];
        cl_event events[2] = {object->partialDone, object->collectDone};
        cl_mem buffers[6] = {object->indices,    object->vertices,  object->partialMin,
                             object->partialMax, object->resultMin, object->resultMax};
        /* When launch stops early, later objects have no events yet, hence the null tests. */
        for (int i = 0; i < 2; ++i)
            if (events[i])
                clReleaseEvent(events[i]);
        for (int i = 0; i < 6; ++i)
            if (buffers[i])
                clReleaseMemObject(buffers[i]);
    }
    if (test->boundingBox)
        clReleaseKernel(test->boundingBox);
    if (test->collect)
        clReleaseKernel(test->collect);
    /* Both kernels are released above, so no kernel is passed here. */
    ReleaseOpenCL(NULL, test->cl.queue, test->cl.program, test->cl.context);
    free(test);
    ClearState(entry);
}

cl_int Verify_BBoxKernel(UnitTestEntry *entry)
{
    BBoxTest *test = GetStateRecord(entry);
    int wrong = 0;
    cl_int status = launch(entry, test);
    /* An OpenCL error ends the loop, whereas a differing box does not. */
    for (int o = 0; o < BBOX_OBJECTS && status == CL_SUCCESS; ++o)
        status = compare(entry, test, o, &wrong);
    releaseBBoxTest(entry, test);
    /* Every box is compared and each difference logged before the test fails. */
    if (status == CL_SUCCESS && wrong) {
        /* The message is set after releaseBBoxTest because that function clears the entry's state. */
        SetFailureMessage(entry, "Verification failure");
        return CL_INVALID_VALUE;
    }
    return status;
}
