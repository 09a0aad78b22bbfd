/*
 * tenra_selftest - checks the DNN stack with one vector addition: a graph input plus a
 * fixed tensor of five f32 values, run on the first GPU device of the first OpenCL
 * platform and compared with the sum computed on the host.
 *
 * Prints "PASSED" and exits with 0, or prints "Error: <cause>" and "FAILED" and exits
 * with -1 at the first failing step (nothing is released then).
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <CL/cl.h>

#include "ksxtenra.h"

#ifndef TENRA_SELFTEST_BUILD_STRING
/* Runs one small graph from setup to result check, all within main. The input values go into a
   buffer, the graph adds the fixed tensor to them, and the sum is read back into a host array.
   Write, graph and read are enqueued without blocking and chained by events, so clFinish is the
   point where the host may look at the result. Every setup step uses handles from earlier ones, so
   the first failure ends the run. */
#define TENRA_SELFTEST_BUILD_STRING "dev"
#endif

/* Sizes the arrays, the descriptor and the loop together. The initialisers list five values, so a
   larger count would pad them with zeros. */
#define ELEMENTS 5

/* Returns -1 so that main can report and leave in one statement; a POSIX shell sees this as exit
   status 255. */
static int fail(const char *message)
{
    printf("Error: %s\n", message);
    puts("FAILED");
    return -1;
}

static void warn(const char *message)
{
    printf("Warning: %s\n", message);
}

static void printBanner(void)
{
    char stars[81];
    time_t now = time(NULL);
    /* memset adds no terminator, hence the 81st byte set next. */
    memset(stars, '*', 80);
    stars[80] = '\0';
    /* The format has no newline because the ctime text already ends with one. */
    printf("TENRA Unit Test (%s,%s,%s) at %s", TENRA_SELFTEST_BUILD_STRING, "release", "trel05",
           ctime(&now));
    puts(stars);
    puts("Vector Addition");
    puts(stars);
}

int main(void)
{
    static const float fixedData[ELEMENTS] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    static const float inputData[ELEMENTS] = {2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    const ksxtenraDescriptor descriptor = {1, KSXTENRA_TYPE_F32, {ELEMENTS, 0, 0, 0, 0, 0}};
    /* Five floats of 4 bytes give 20, used for the fixed tensor, both buffers and both transfers. */
    const size_t bytes = sizeof fixedData;
    float result[ELEMENTS];
    int status = 0;

    printBanner();

    cl_platform_id platform = NULL;
    cl_uint platformCount = 0;
    /* Only one handle is requested, but the count reports all available platforms, which is what
       makes the warning below possible. */
    if (clGetPlatformIDs(1, &platform, &platformCount) != CL_SUCCESS)
        return fail("Unable to get OpenCL platforms.");
    if (platformCount == 0)
        return fail("No OpenCL platforms found.");
    if (platformCount > 1)
        warn("Multiple OpenCL platforms found, using the first.");

    cl_device_id device = NULL;
    cl_uint deviceCount = 0;
    /* OpenCL reports no matching device as an error, CL_DEVICE_NOT_FOUND, so a machine without a
       GPU normally stops with this message. */
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, &deviceCount) != CL_SUCCESS)
        return fail("Unable to get OpenCL GPU devices.");
    if (deviceCount == 0)
        return fail("No OpenCL GPU devices found.");
    if (deviceCount > 1)
        warn("Multiple OpenCL GPU devices found, using the first.");

    cl_context context = clCreateContext(NULL, 1, &device, NULL, NULL, &status);
    if (status != 0)
        return fail("Unable to create OpenCL context.");
    /* Properties of 0 give an in-order queue, which the kernel launching code relies on, and leave
       profiling off. */
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    if (status != 0)
        return fail("Unable to create OpenCL command queue.");

    ksxtenraContext *tenra = ksxtenraContextCreate(context, device, 0, &status);
    if (status != 0)
        return fail("Unable to create TENRA context.");
    ksxtenraTensor *input = ksxtenraInputCreate(&descriptor, &status);
    if (status != 0)
        return fail("Unable to create TENRA input.");
    ksxtenraTensor *copy = ksxtenraTensorFromInput(input, &status);
    if (status != 0)
        return fail("Unable to create TENRA tensor from input.");
    ksxtenraTensor *fixed = ksxtenraFixedTensorCreate(&descriptor, bytes, fixedData, &status);
    if (status != 0)
        return fail("Unable to create TENRA fixed tensor.");
    /* The addition takes the tensor made from the input, while the binding further down is keyed
       by the input handle itself. */
    ksxtenraTensor *sum = ksxtenraNodeAddBinary(copy, fixed, KSXTENRA_BINARY_ADD, &status);
    if (status != 0)
        return fail("Unable to add TENRA binary node.");
    /* The address of sum serves as an array of one output; outputBuffer is passed the same way
       when the graph is enqueued. */
    KernelGraph *graph = ksxtenraGraphCreate(tenra, 1, &sum, &status);
    if (status != 0)
        return fail("Unable to create TENRA graph.");

    cl_mem inputBuffer = clCreateBuffer(context, 0, bytes, NULL, &status);
    if (status != 0)
        return fail("Unable to create OpenCL buffer.");
    cl_mem outputBuffer = clCreateBuffer(context, 0, bytes, NULL, &status);
    if (status != 0)
        return fail("Unable to create OpenCL buffer.");

    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
    if (status != 0)
        return fail("Unable to create TENRA binding descriptor.");
    status = ksxtenraBindingAdd(binding, input, inputBuffer);
    if (status != 0)
        return fail("Unable to add input to TENRA binding descriptor.");

    cl_event writeEvent = NULL;
    /* A non-blocking write may read inputData after the call returns, so the array must stay
       unchanged until the event completes. */
    status = clEnqueueWriteBuffer(queue, inputBuffer, CL_FALSE, 0, bytes, inputData, 0, NULL,
                                  &writeEvent);
    if (status != 0)
        return fail("Unable to enqueue write to OpenCL input buffer.");

    /* Without a successful enqueue there is no completion event to wait on. */
    cl_event doneEvent = NULL;
    status = ksxtenraGraphEnqueue(queue, graph, binding, &outputBuffer, writeEvent, &doneEvent);
    if (status != 0)
        return fail("Unable to enqueue TENRA graph.");

    /* result holds nothing usable until clFinish returns, because this read does not block either. */
    status = clEnqueueReadBuffer(queue, outputBuffer, CL_FALSE, 0, bytes, result, 1, &doneEvent,
                                 NULL);
    if (status != 0)
        return fail("Unable to enqueue read from OpenCL output buffer.");
    status = clFinish(queue);
    if (status != 0)
        return fail("Unable to flush and complete command queue.");

    for (int k = 0; k < ELEMENTS; k++) {
        /* Exact comparison works here: the sums 3, 5, 7, 9 and 11 are small whole numbers that a
           float holds without rounding. */
        if (result[k] != inputData[k] + fixedData[k])
            return fail("Output data doesn't match expected.");
    }

    /* The queue has drained by now, so no command still uses these objects. The graph goes before
       its tensors, and the TENRA context after them. */
    clReleaseEvent(doneEvent);
    clReleaseEvent(writeEvent);
    clReleaseMemObject(outputBuffer);
    clReleaseMemObject(inputBuffer);
    ksxtenraGraphDestroy(graph);
    ksxtenraTensorDestroy(sum);
    ksxtenraTensorDestroy(fixed);
    ksxtenraTensorDestroy(copy);
    ksxtenraInputDestroy(input);
    ksxtenraContextDestroy(tenra);
    ksxtenraBindingDescriptorDestroy(binding);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    puts("PASSED");
    return 0;
}
