/*
 * "convolution": "source.bmp" (or a checkerboard) copied through a sampler, then four
 * 3x3 filters run over it. The results are not compared: the filters only have to run.
 */
#include <stdlib.h>
#include <string.h>

#include "bmp.h"
#include "steps.h"

/* Runs an image copy and four 3x3 filters on the device and checks that each one wrote its whole
   destination image. Init_Images builds the program, obtains the texels and creates the images,
   sampler and kernels. Compute_Images then runs five frames, each of which fills the destination
   with a marker texel, runs a kernel, reads the image back and searches it for the marker.
   Incomplete frames are counted in the shared ImagesTest record, and Verify_Images turns that
   count into the verdict after releasing everything. The three must therefore run in this order. */
#define SOURCE_BMP "source.bmp"

typedef struct {
    const char *name;      /* the call name in a failure report */
    const char *message;   /* "Running ... kernel, frame %u\n" */
    /* Row by row from the top left, as the kernel's loops consume them: the weight for (dx, dy) is
       at (dy + 1) * 3 + dx + 1, so the centre is number 4. */
    float coefficients[9];
    /* The weighted sum is divided by this. The Gaussian weights add up to 16, so dividing by 16
       keeps the brightness. */
    float normalization;
} ConvolutionFilter;

/* The position decides the frame number: the first filter is frame 1, because the copy is frame 0.
   A message must take exactly one unsigned number. */
static const ConvolutionFilter filters[] = {
    {"Sharpen", "Running Sharpen kernel, frame %u\n", {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},
    {"Blur", "Running Blur kernel, frame %u\n", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1},
    {"Gaussian", "Running Gaussian kernel, frame %u\n", {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},
    {"Laplace", "Running Laplace Edge detection kernel, frame %u\n",
     {0, -1, 0, -1, 4, -1, 0, -1, 0}, 1},
};

/* Coordinates at texel corners (x / width), as the filters have always sampled. */
static const char convolutionSource[] =
    "__kernel void copyImage(__read_only image2d_t srcImage, __write_only image2d_t dstImage,\n"
    "\tsampler_t sampler)\n{\n"
    "\tint2 at = (int2)(get_global_id(0), get_global_id(1));\n"
    "\tfloat2 size = (float2)(get_image_width(srcImage), get_image_height(srcImage));\n"
    "\twrite_imagef(dstImage, at, read_imagef(srcImage, sampler, convert_float2(at) / size));\n"
    "}\n"
    "__kernel void convolve3x3(__read_only image2d_t srcImage, __write_only image2d_t dstImage,\n"
    "\tsampler_t sampler, __global float* kVals, float normalizationVal)\n{\n"
    "\tint2 at = (int2)(get_global_id(0), get_global_id(1));\n"
    "\tfloat2 size = (float2)(get_image_width(srcImage), get_image_height(srcImage));\n"
    "\tfloat4 sum = (float4)(0.0f);\n"
    "\tint i = 0;\n"
    "\tfor (int dy = -1; dy <= 1; ++dy)\n"
    "\t\tfor (int dx = -1; dx <= 1; ++dx) {\n"
    "\t\t\tfloat2 coord = convert_float2(at + (int2)(dx, dy)) / size;\n"
    "\t\t\tsum += read_imagef(srcImage, sampler, coord) * kVals[i++];\n"
    "\t\t}\n"
    "\twrite_imagef(dstImage, at, sum / normalizationVal);\n"
    "}\n";

typedef struct {
    ClSession cl;
    cl_kernel convolve, copy;
    /* filter holds the nine weights and is rewritten before each filter runs. */
    cl_mem source, destination, filter;
    cl_sampler sampler;
    /* The source picture, one 32-bit word per texel; owned by the record. */
    uint32_t *texels;
    uint32_t width, height;
    /* Serves both ways: it carries the marker texels to the destination and then receives the
       frame read back from it. */
    uint32_t *results;
    int wrongFrames; /* frames whose result was not all written */
} ImagesTest;

/* What the destination holds before every kernel: a texel no filter of the checkerboard
   or copy of it gives. */
#define UNWRITTEN_TEXEL 0x5AA55AA5u

/* Needs texels, width and height to be set, since both images take their size from them. What was
   created before a failure stays in the record. */
static cl_int createObjects(UnitTestEntry *entry, const char *step, ImagesTest *test)
{
    /* Four 8-bit channels make 4 bytes per texel, matching the 32-bit words of texels and results. */
    const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
    const size_t origin[3] = {0, 0, 0}, region[3] = {test->width, test->height, 1};
    cl_image_desc desc;
    cl_int status;
    /* The fields not set below must be zero: without host data the pitches have to be 0, and so do
       the mip level and sample counts. */
    memset(&desc, 0, sizeof desc);
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = test->width;
    desc.image_height = test->height;
    test->source =
        clCreateImage(test->cl.context, CL_MEM_READ_WRITE, &format, &desc, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateImage", status);
    CL_TRY(entry, step, clEnqueueWriteImage,
           (test->cl.queue, test->source, CL_TRUE, origin, region, 0, 0, test->texels, 0, NULL,
            NULL));
    test->destination =
        clCreateImage(test->cl.context, CL_MEM_READ_WRITE, &format, &desc, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateImage", status);
    /* Coordinates are normalized, which the repeat mode requires and which is why the kernels
       divide by the image size. At the edges the filters wrap around: in an image 8 wide, x = -1
       becomes -0.125, which repeats to 0.875 and reads texel 7. */
    test->sampler = clCreateSampler(test->cl.context, CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST,
                                    &status);
    CL_TRY_STATUS(entry, step, "clCreateSampler", status);
    status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_READ_ONLY,
                                 9 * sizeof(float), NULL, &test->filter);
    if (status != CL_SUCCESS)
        return status;
    test->convolve = clCreateKernel(test->cl.program, "convolve3x3", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    test->copy = clCreateKernel(test->cl.program, "copyImage", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    /* The cast makes the multiplication run in size_t rather than in 32 bits. */
    test->results = malloc((size_t)test->width * test->height * 4);
    if (!test->results) {
        LogMessage("Failed to allocate memory for Images return data\n");
        return CL_OUT_OF_HOST_MEMORY;
    }
    return CL_SUCCESS;
}

/* The picture is loaded before createObjects runs, because it decides the image sizes. A bitmap
   that gives no texels is not a failure: the checkerboard takes its place and the log says so. */
cl_int Init_Images(UnitTestEntry *entry)
{
    static const char step[] = "Init_Images";
    ImagesTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    cl_int status = OpenProgramQueue(entry, step, CL_DEVICE_TYPE_GPU, convolutionSource,
                                     "-cl-fast-relaxed-math", BUILD_LOG_SIZED, 0, &test->cl);
    if (status != CL_SUCCESS)
        return status;
    test->texels = LoadBmpTexels(SOURCE_BMP, &test->width, &test->height);
    if (!test->texels) {
        if (!(test->texels = MakeCheckerboard(&test->width, &test->height))) {
            LogMessage("Unable to allocate memory for texture data\n");
            return CL_OUT_OF_HOST_MEMORY;
        }
        LogMessage("%s not used: running on a %ux%u checkerboard\n", SOURCE_BMP, test->width,
                   test->height);
    }
    return createObjects(entry, step, test);
}

/* The read blocks, so results holds the finished frame when this returns. */
static cl_int readResult(ImagesTest *test)
{
    const size_t origin[3] = {0, 0, 0}, region[3] = {test->width, test->height, 1};
    return clEnqueueReadImage(test->cl.queue, test->destination, CL_TRUE, origin, region, 0, 0,
                              test->results, 0, NULL, NULL);
}

/* Fills the destination with UNWRITTEN_TEXEL, through the result array. */
static cl_int clearDestination(ImagesTest *test)
{
    const size_t origin[3] = {0, 0, 0}, region[3] = {test->width, test->height, 1};
    /* Overwrites the frame read before, which must have been checked by then. Without the marker,
       texels left over from the previous frame would look as if this one had written them. */
    for (size_t i = 0; i < (size_t)test->width * test->height; ++i)
        test->results[i] = UNWRITTEN_TEXEL;
    /* The write blocks, so the result array is free for the next read. */
    return clEnqueueWriteImage(test->cl.queue, test->destination, CL_TRUE, origin, region, 0, 0,
                               test->results, 0, NULL, NULL);
}

/*
 * Every texel of frame's result was written. The values are not compared: the kernels
 * read an unsigned-integer image with read_imagef at texel corners, whose results the
 * OpenCL standard leaves to the device.
 */
static void checkFrame(ImagesTest *test, unsigned frame, const char *name)
{
    /* Stops at the first marker it finds, so a frame adds at most 1 to wrongFrames however many
       texels it missed. */
    for (size_t i = 0; i < (size_t)test->width * test->height; ++i) {
        if (test->results[i] == UNWRITTEN_TEXEL) {
            LogMessage("Verify_Images: Verification failure in frame %u (%s) at texel %zu, "
                       "never written.\n",
                       frame, name, i);
            ++test->wrongFrames;
            return;
        }
    }
}

/* Runs one filter from the source image into the destination and reads the result back. Each step
   depends on the status of the one before, so the first failure skips the rest and is what the
   caller reports. */
static cl_int RunConvolutionKernel(ImagesTest *test, const ConvolutionFilter *filter)
{
    const size_t global[2] = {test->width, test->height}, local[2] = {1, 1};
    cl_int status = clearDestination(test);
    if (status == CL_SUCCESS)
        status = clEnqueueWriteBuffer(test->cl.queue, test->filter, CL_TRUE, 0,
                                         sizeof filter->coefficients, filter->coefficients, 0,
                                         NULL, NULL);
    if (status == CL_SUCCESS)
        status = clSetKernelArg(test->convolve, 0, sizeof(cl_mem), &test->source);
    if (status == CL_SUCCESS)
        status = clSetKernelArg(test->convolve, 1, sizeof(cl_mem), &test->destination);
    if (status == CL_SUCCESS)
        status = clSetKernelArg(test->convolve, 2, sizeof(cl_sampler), &test->sampler);
    if (status == CL_SUCCESS)
        status = clSetKernelArg(test->convolve, 3, sizeof(cl_mem), &test->filter);
    /* Passed by value, unlike the weights, which reach the kernel through the buffer filled above. */
    if (status == CL_SUCCESS)
        status = clSetKernelArg(test->convolve, 4, sizeof(float), &filter->normalization);
    if (status == CL_SUCCESS)
        status = clEnqueueNDRangeKernel(test->cl.queue, test->convolve, 2, NULL, global, local, 0,
                                        NULL, NULL);
    if (status == CL_SUCCESS)
        status = clFinish(test->cl.queue);
    if (status == CL_SUCCESS)
        status = readResult(test);
    return status;
}

/* Each filter reads the source image, not the result of the filter before it, so the frames are
   independent. An incomplete frame is counted and the run goes on, which is why success here does
   not yet mean that the test passed. */
cl_int Compute_Images(UnitTestEntry *entry)
{
    static const char step[] = "Compute_Images";
    ImagesTest *test = GetStateRecord(entry);
    const size_t global[2] = {test->width, test->height}, local[2] = {1, 1};
    LogMessage("Running image copy, frame %u\n", 0u);
    CL_TRY(entry, step, clSetKernelArg, (test->copy, 0, sizeof(cl_mem), &test->source));
    CL_TRY(entry, step, clSetKernelArg, (test->copy, 1, sizeof(cl_mem), &test->destination));
    CL_TRY(entry, step, clSetKernelArg, (test->copy, 2, sizeof(cl_sampler), &test->sampler));
    /* Must stand before the kernel is queued, or the marker would overwrite its result. */
    cl_int cleared = clearDestination(test);
    CL_TRY_STATUS(entry, step, "clEnqueueWriteImage", cleared);
    CL_TRY(entry, step, clEnqueueNDRangeKernel,
           (test->cl.queue, test->copy, 2, NULL, global, local, 0, NULL, NULL));
    CL_TRY(entry, step, clFinish, (test->cl.queue));
    cl_int status = readResult(test);
    CL_TRY_STATUS(entry, step, "clEnqueueReadImage", status);
    checkFrame(test, 0, "copy");
    for (unsigned f = 0; f < sizeof filters / sizeof filters[0]; ++f) {
        LogMessage(filters[f].message, f + 1);
        status = RunConvolutionKernel(test, &filters[f]);
        CL_TRY_STATUS(entry, step, filters[f].name, status);
        checkFrame(test, f + 1, filters[f].name);
    }
    return CL_SUCCESS;
}

cl_int Verify_Images(UnitTestEntry *entry)
{
    ImagesTest *test = GetStateRecord(entry);
    /* Read here because the record is freed before the verdict is given. */
    int wrong = test->wrongFrames;
    clReleaseKernel(test->convolve);
    clReleaseKernel(test->copy);
    clReleaseSampler(test->sampler);
    clReleaseMemObject(test->source);
    clReleaseMemObject(test->destination);
    clReleaseMemObject(test->filter);
    /* The two kernels were released above, so none is passed here. */
    ReleaseOpenCL(NULL, test->cl.queue, test->cl.program, test->cl.context);
    free(test->texels);
    free(test->results);
    free(test);
    ClearState(entry);
    if (wrong) {
        SetFailureMessage(entry, "Verification failure");
        return CL_INVALID_VALUE;
    }
    return CL_SUCCESS;
}
