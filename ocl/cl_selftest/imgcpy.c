/* "imgcpy": two pairs of 2-D images copied by a kernel in eight growing rounds. */
#include <stdlib.h>
#include <string.h>

#include "imgcpy.h"
#include "steps.h"

/* Measures image-to-image copy speed on a GPU and checks the copied bytes after each round. Init
   opens the device, creates both image pairs and binds one kernel to each pair; verify then runs
   the pairs one after the other. Every round resets the destination, uploads a fresh pattern,
   times the launches and reads the result back. Megabytes and milliseconds add up in the shared
   record across rounds and pairs, and verify turns them into one average. The record is freed by
   init when init fails and by verify otherwise. */
#define START_KB 2028
#define ROUNDS 8

/* Here the source is the first argument and the destination the second, and initImgCopy passes the
   images in that order. */
static const char imageCopySource[] =
    "__constant sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE |\n"
    "\tCLK_FILTER_NEAREST;\n"
    "__kernel void ImageCopy(__read_only image2d_t srcImage, __write_only image2d_t dstImage)\n"
    "{\n"
    "\tint2 at = (int2)(get_global_id(0), get_global_id(1));\n"
    "\twrite_imagef(dstImage, at, read_imagef(srcImage, nearest, at));\n"
    "}\n";

typedef struct {
    ClSession cl;
    cl_kernel kernels[2];
    cl_mem sources[2], destinations[2];
    /* These two totals start at zero with the record and are only added to by runRounds. */
    double megabytes;
    uint64_t milliseconds;
} ImgCopyTest;

/* Takes the record as a parameter because a failure message may already have replaced it in the
   slot, where GetStateRecord would return NULL. Null handles are skipped, so a half-finished init
   can be released too. */
static void releaseImgCopy(UnitTestEntry *entry, ImgCopyTest *test)
{
    for (int p = 0; p < 2; ++p) {
        if (test->kernels[p])
            clReleaseKernel(test->kernels[p]);
        if (test->sources[p])
            clReleaseMemObject(test->sources[p]);
        if (test->destinations[p])
            clReleaseMemObject(test->destinations[p]);
    }
    ReleaseOpenCL(NULL, test->cl.queue, test->cl.program, test->cl.context);
    free(test);
    /* A failure message left in the slot outlives the record. */
    if (entry->stateKind == UNIT_TEST_STATE_RECORD)
        ClearState(entry);
}

static cl_int createImages(UnitTestEntry *entry, ImgCopyTest *test)
{
    static const char step[] = "Init_ImgCopyKernel";
    const cl_image_format formats[2] = {{CL_RGBA, CL_UNSIGNED_INT8}, {CL_R, CL_UNSIGNED_INT8}};
    /* Both pairs hold the same amount of pixel data: 128 x 512 pixels of 4 bytes and 512 x 512
       pixels of 1 byte are each 262144 bytes. */
    const size_t widths[2] = {128, 512}, height = 512;
    cl_int status;
    for (int p = 0; p < 2; ++p) {
        cl_image_desc desc;
        /* Unused fields must be zero: with no host pointer, OpenCL requires the pitches to be 0. */
        memset(&desc, 0, sizeof desc);
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = widths[p];
        desc.image_height = height;
        /* The read-only and write-only flags limit what kernels may do, so the host can still
           upload to both images and read the destination. */
        test->sources[p] = clCreateImage(test->cl.context, CL_MEM_READ_ONLY, &formats[p], &desc,
                                         NULL, &status);
        CL_TRY_STATUS(entry, step, "clCreateImage", status);
        test->destinations[p] = clCreateImage(test->cl.context, CL_MEM_WRITE_ONLY, &formats[p],
                                              &desc, NULL, &status);
        CL_TRY_STATUS(entry, step, "clCreateImage", status);
    }
    return CL_SUCCESS;
}

static cl_int initImgCopy(UnitTestEntry *entry, ImgCopyTest *test, const char *source)
{
    static const char step[] = "Init_ImgCopyKernel";
    cl_int status =
        OpenDeviceQueue(entry, step, CL_DEVICE_TYPE_GPU, CL_QUEUE_PROFILING_ENABLE,
                        &test->cl.platform, &test->cl.device, &test->cl.context, &test->cl.queue);
    /* The images need the context that OpenDeviceQueue provides, so they are created only if it
       succeeded. */
    if (status != CL_SUCCESS || (status = createImages(entry, test)) != CL_SUCCESS)
        return status;
    status = BuildProgramFromSource(entry, step, test->cl.context, test->cl.device, source, "",
                                    BUILD_LOG_NAMED, &test->cl.program);
    if (status != CL_SUCCESS)
        return status;
    for (int p = 0; p < 2; ++p) {
        status =
            CreateKernelOnBuffers(entry, step, test->cl.program, "ImageCopy", &test->sources[p],
                                  &test->destinations[p], &test->kernels[p]);
        if (status != CL_SUCCESS)
            return status;
    }
    return CL_SUCCESS;
}

cl_int InitImgCopyKernelSource(UnitTestEntry *entry, const char *source)
{
    LogMessage("%s: Hardware detected, verification will be run.\n", "Init_ImgCopyKernel");
    ImgCopyTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    cl_int status = initImgCopy(entry, test, source);
    /* The harness does not call verify after a failed init, so whatever was created has to be
       released here. */
    if (status != CL_SUCCESS)
        releaseImgCopy(entry, test);
    return status;
}

cl_int Init_ImgCopyKernel(UnitTestEntry *entry)
{
    return InitImgCopyKernelSource(entry, imageCopySource);
}

/* Eight rounds of one pair; a wrong byte leaves "Verification failure" and -5. */
static cl_int runRounds(UnitTestEntry *entry, ImgCopyTest *test, int p, unsigned char *bytes,
                        size_t size, size_t width, size_t height)
{
    static const char step[] = "ImgCpy_RunImgCpy";
    /* OpenCL wants three region values even for a 2-D image, with a depth of 1. */
    const size_t origin[3] = {0, 0, 0}, region[3] = {width, height, 1};
    const size_t global[2] = {width, height};
    /* Doubles each round, from 2028 up to 259584 in the eighth. */
    int kilobytes = START_KB;
    for (int round = 0; round < ROUNDS; ++round, kilobytes *= 2) {
        /* The division rounds down: 2028 KB over an image of 262144 bytes gives 7 launches, and
           the last round gives 1014. An image larger than the round's amount would give 0
           launches, and the round would then fail its check. */
        int iterations = ImgCpyIterations(kilobytes, size);
        /* The destination starts at 255, a byte no copy of the source holds, and every
           round copies a pattern of its own: a round whose launches never run fails. */
        memset(bytes, 255, size);
        /* The upload blocks, which is what allows bytes to be refilled with the source pattern
           straight away. Pitches of 0 mean tightly packed rows, so size has to match the packed
           pixels. */
        CL_TRY(entry, step, clEnqueueWriteImage,
               (test->cl.queue, test->destinations[p], CL_TRUE, origin, region, 0, 0, bytes, 0,
                NULL, NULL));
        /* The pattern shifts by one each round: byte 0 is 0 in round 0 and 1 in round 1. With
           eight rounds and a period of 255, no byte has the same value in two rounds, so an old
           copy cannot pass for a new one. */
        for (size_t j = 0; j < size; ++j)
            bytes[j] = ImgCpyPatternByte(round, j);
        CL_TRY(entry, step, clEnqueueWriteImage,
               (test->cl.queue, test->sources[p], CL_TRUE, origin, region, 0, 0, bytes, 0, NULL,
                NULL));
        uint64_t t0 = GetTimeMs();
        for (int i = 0; i < iterations; ++i) {
            CL_TRY(entry, step, clEnqueueNDRangeKernel,
                   (test->cl.queue, test->kernels[p], 2, NULL, global, NULL, 0, NULL, NULL));
            /* Waiting after each launch puts its completion inside the timed span, so the speed
               includes the cost of launching and waiting one at a time. */
            CL_TRY(entry, step, clFinish, (test->cl.queue));
        }
        uint64_t ms = GetTimeMs() - t0;
        float seconds = (float)ms * 0.001f;
        if (ms == 0) {
            LogMessage("%s: Warning - time taken is ZERO, It is suggested to increase the macro "
                       "%s .\n",
                       step, "TEST_IMGCPY_START_TRANSFER_SIZE_KB");
            /* Counting at least 1 ms avoids dividing by zero here and also in verify's average. */
            ms = 1;
            seconds = 0.001f;
        }
        /* Seven launches of 262144 bytes make 1.75 MB; at 1 ms that is logged as 1750 MB/s. */
        float megabytes = (float)iterations * (float)size / 1048576.0f;
        LogMessage("%s: Instances: %zux%zu, Iterations: %4d,  Copied %6.2f MBs, Time %fs, %5lu "
                   "Ticks, %10fMB/s\n",
                   step, width, height, iterations, megabytes, seconds, (unsigned long)ms,
                   megabytes / seconds);
        test->megabytes += megabytes;
        test->milliseconds += ms;
        /* The buffer still holds the expected pattern from the upload. Without this, a read that
           filled nothing would pass the comparison. */
        memset(bytes, 0, size);
        CL_TRY(entry, step, clEnqueueReadImage,
               (test->cl.queue, test->destinations[p], CL_TRUE, origin, region, 0, 0, bytes, 0,
                NULL, NULL));
        for (size_t j = 0; j < size; ++j) {
            if (bytes[j] != ImgCpyPatternByte(round, j)) {
                LogMessage("%s: Verification failure at %d, expected %08x got %08x.\n", step,
                           (int)j, (unsigned)ImgCpyPatternByte(round, j), (unsigned)bytes[j]);
                /* The message replaces the record in the slot without freeing it; verify still
                   holds the pointer and releases the record. The first wrong byte ends the run. */
                SetFailureMessage(entry, "Verification failure");
                return CL_OUT_OF_RESOURCES;
            }
        }
    }
    return CL_SUCCESS;
}

/* pair indexes the two-element arrays, so it must be 0 or 1, and the slot must hold the record
   from a successful init. The sizes are asked from the source image, and the destination was
   created with the same format and dimensions. */
cl_int ImgCpy_RunImgCpy(UnitTestEntry *entry, int pair)
{
    static const char step[] = "ImgCpy_RunImgCpy";
    ImgCopyTest *test = GetStateRecord(entry);
    size_t size = 0, width = 0, height = 0;
    CL_TRY(entry, step, clGetMemObjectInfo,
           (test->sources[pair], CL_MEM_SIZE, sizeof size, &size, NULL));
    CL_TRY(entry, step, clGetImageInfo,
           (test->sources[pair], CL_IMAGE_WIDTH, sizeof width, &width, NULL));
    CL_TRY(entry, step, clGetImageInfo,
           (test->sources[pair], CL_IMAGE_HEIGHT, sizeof height, &height, NULL));
    /* One buffer serves for the reset, the pattern and the read-back, which is why runRounds
       refills it between steps. */
    unsigned char *bytes = malloc(size);
    if (!bytes) {
        SetFailureMessage(entry, "Results buffer allocation failure");
        return CL_OUT_OF_HOST_MEMORY;
    }
    cl_int status = runRounds(entry, test, pair, bytes, size, width, height);
    free(bytes);
    return status;
}

cl_int Verify_ImgCopyKernel(UnitTestEntry *entry)
{
    static const char step[] = "Verify_ImgCopyKernel";
    ImgCopyTest *test = GetStateRecord(entry);
    /* A failing pair ends the test, so the second pair does not run if the first one fails. */
    for (int p = 0; p < 2; ++p) {
        cl_int status = ImgCpy_RunImgCpy(entry, p);
        if (status != CL_SUCCESS) {
            ReportCallFailure(entry->name, step, __LINE__, "ImgCpy_RunImageCpy", status);
            releaseImgCopy(entry, test);
            /* The status goes back unchanged, and releasing the record leaves a failure message in
               place for the harness to print. */
            return status;
        }
    }
    /* Total megabytes over total time, so long rounds weigh more than in a mean of the round
       speeds. Two pairs of eight rounds at 1 ms or more put the divisor at 0.016 seconds or above. */
    double average = test->megabytes / ((double)test->milliseconds * 0.001);
    LogMessage("%s: Average speed %.2f MB/s\n", step, average);
    LogMetric("%s,%s%s,%f,%s\n", step, "AvgSpeed", "", average, "MB/S");
    releaseImgCopy(entry, test);
    return CL_SUCCESS;
}
