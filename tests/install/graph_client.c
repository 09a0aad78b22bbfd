/*
 * A user's program of the installed DNN library, built with nothing but the installed
 * header and `pkg-config --cflags --libs ksxtenra`: computes (-x) * w + x for one graph
 * input x and a fixed tensor w on the presented GPU device, checks every element on the
 * host, releases everything and prints "graph_client: OK".
 */
#define CL_TARGET_OPENCL_VERSION 300
#include <stdio.h>

#include <ksxtenra.h>

/* Goes once through the life of a graph: OpenCL context and queue, library context, tensors,
   graph, buffers and binding, then enqueue, read back and compare. Tensors describe the
   computation only; the data of x reaches it through the buffer bound to the input tensor. A
   failed step prints its name and status and ends the program with 1. */
#define N 8

static int failed(const char *what, int status)
{
    printf("graph_client: %s failed with %d\n", what, status);
    return 1;
}

int main(void)
{
    /* One dimension of N floats; the input and the fixed tensor share this descriptor. */
    const ksxtenraDescriptor desc = {1, KSXTENRA_TYPE_F32, {N, 0, 0, 0, 0, 0}};
    float x[N], w[N], out[N];
    int status = 0;
    for (int i = 0; i < N; i++) {
        /* x runs from -1 to 2.5 in halves and w from 3 down to -4, so each product and sum is
           exact in a float. */
        x[i] = 0.5f * (float)i - 1.0f;
        w[i] = 3.0f - (float)i;
        /* A marker outside the results, which stay within 12.5 in magnitude: an element the graph
           never writes fails the comparison. */
        out[i] = -777.0f;
    }

    cl_platform_id platform;
    cl_device_id device;
    if ((status = clGetPlatformIDs(1, &platform, NULL)) != CL_SUCCESS)
        return failed("clGetPlatformIDs", status);
    if ((status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, NULL)) != CL_SUCCESS)
        return failed("clGetDeviceIDs", status);
    cl_context cl = clCreateContext(NULL, 1, &device, NULL, NULL, &status);
    if (status != CL_SUCCESS)
        return failed("clCreateContext", status);
    cl_command_queue queue = clCreateCommandQueueWithProperties(cl, device, NULL, &status);
    if (status != CL_SUCCESS)
        return failed("clCreateCommandQueueWithProperties", status);

    ksxtenraContext *context = ksxtenraContextCreate(cl, device, 0, &status);
    if (!context)
        return failed("ksxtenraContextCreate", status);
    ksxtenraTensor *input = ksxtenraInputCreate(&desc, &status);
    if (!input)
        return failed("ksxtenraInputCreate", status);
    ksxtenraTensor *xs = ksxtenraTensorFromInput(input, &status);
    ksxtenraTensor *ws = ksxtenraFixedTensorCreate(&desc, sizeof w, w, &status);
    ksxtenraTensor *negated = ksxtenraNodeAddUnary(xs, KSXTENRA_UNARY_NEGATE, &status);
    ksxtenraTensor *scaled = ksxtenraNodeAddBinary(negated, ws, KSXTENRA_BINARY_MUL, &status);
    ksxtenraTensor *sum = ksxtenraNodeAddBinary(scaled, xs, KSXTENRA_BINARY_ADD, &status);
    /* The five results are checked together, and they share one status variable. */
    if (!xs || !ws || !negated || !scaled || !sum)
        return failed("building the network", status);
    KernelGraph *graph = ksxtenraGraphCreate(context, 1, &sum, &status);
    if (!graph)
        return failed("ksxtenraGraphCreate", status);

    cl_mem inputBuffer = clCreateBuffer(cl, CL_MEM_COPY_HOST_PTR, sizeof x, x, &status);
    if (status != CL_SUCCESS)
        return failed("clCreateBuffer", status);
    /* Starts with the markers from out, copied when the buffer is created. */
    cl_mem outputBuffer = clCreateBuffer(cl, CL_MEM_COPY_HOST_PTR, sizeof out, out, &status);
    if (status != CL_SUCCESS)
        return failed("clCreateBuffer", status);
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(&status);
    if (!binding)
        return failed("ksxtenraBindingDescriptorCreate", status);
    /* The buffer is bound to the input itself, not to xs, the tensor made from it. */
    if ((status = ksxtenraBindingAdd(binding, input, inputBuffer)) != CL_SUCCESS)
        return failed("ksxtenraBindingAdd", status);
    cl_event done = NULL;
    if ((status = ksxtenraGraphEnqueue(queue, graph, binding, &outputBuffer, NULL, &done)) != CL_SUCCESS)
        return failed("ksxtenraGraphEnqueue", status);
    /* Waiting on done orders the read after the graph, and the blocking read makes out valid on
       return. */
    if ((status = clEnqueueReadBuffer(queue, outputBuffer, CL_TRUE, 0, sizeof out, out, 1, &done,
                                      NULL)) != CL_SUCCESS)
        return failed("clEnqueueReadBuffer", status);

    int wrong = 0;
    for (int i = 0; i < N; i++) {
        float expected = -x[i] * w[i] + x[i];
        /* Exact comparison is possible because of the chosen values: for i = 0, 1 * 3 - 1 = 2. */
        if (out[i] != expected) {
            printf("graph_client: element %d is %g, expected %g\n", i, out[i], expected);
            wrong = 1;
        }
    }

    /* Releases in the reverse order of creation, so users go before what they were built from. */
    clReleaseEvent(done);
    ksxtenraBindingDescriptorDestroy(binding);
    clReleaseMemObject(outputBuffer);
    clReleaseMemObject(inputBuffer);
    ksxtenraGraphDestroy(graph);
    ksxtenraTensorDestroy(sum);
    ksxtenraTensorDestroy(scaled);
    ksxtenraTensorDestroy(negated);
    ksxtenraTensorDestroy(ws);
    ksxtenraTensorDestroy(xs);
    ksxtenraInputDestroy(input);
    ksxtenraContextDestroy(context);
    clReleaseCommandQueue(queue);
    clReleaseContext(cl);
    /* The verdict waits until after the releases, so they run for a wrong result too. */
    if (wrong)
        return 1;
    puts("graph_client: OK");
    return 0;
}
