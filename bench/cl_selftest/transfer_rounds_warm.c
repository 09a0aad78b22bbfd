/*
 * The transfer test's method on one 64 MiB round, run twice on the same buffers: a
 * blocking write (then read) timed in microseconds on the wall clock around the
 * enqueue and clFinish. The first round touches every page of the device buffer and of
 * the host array for the first time; the second shows the method on warm memory.
 * Prints "cold|warm upload|download <MB/s>" lines.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cl_selftest.h"

#define BYTES 67108864u

int main(void)
{
    cl_platform_id platform;
    cl_device_id device;
    cl_int status;
    if (clGetPlatformIDs(1, &platform, NULL) != CL_SUCCESS ||
        clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, NULL) != CL_SUCCESS) {
        fprintf(stderr, "no OpenCL device\n");
        return 1;
    }
    cl_context context = clCreateContext(NULL, 1, &device, NULL, NULL, &status);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    cl_mem buffer = clCreateBuffer(context, 0, BYTES, NULL, &status);
    unsigned char *data = malloc(BYTES), *back = calloc(BYTES, 1);
    if (status != CL_SUCCESS || !data || !back) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    memset(data, 0x5A, BYTES);
    for (int round = 0; round < 2; ++round) {
        const char *when = round ? "warm" : "cold";
        uint64_t t0 = GetTimeUs();
        status = clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, BYTES, data, 0, NULL, NULL);
        clFinish(queue);
        uint64_t upload = GetTimeUs() - t0;
        t0 = GetTimeUs();
        status |= clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, BYTES, back, 0, NULL, NULL);
        clFinish(queue);
        uint64_t download = GetTimeUs() - t0;
        if (status != CL_SUCCESS || memcmp(data, back, BYTES) != 0) {
            fprintf(stderr, "transfer failed\n");
            return 1;
        }
        printf("%s upload %.2f\n", when, 64.0 / ((upload ? upload : 1) * 1e-6));
        printf("%s download %.2f\n", when, 64.0 / ((download ? download : 1) * 1e-6));
    }
    clReleaseMemObject(buffer);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
    free(data);
    free(back);
    return 0;
}
