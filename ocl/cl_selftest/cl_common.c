/* OpenCL helpers every test uses: the device opening, the build-log reader and the release. */
#include <stdlib.h>
#include <string.h>

#include "cl_selftest.h"

cl_int OpenDeviceContext(UnitTestEntry *entry, const char *step, cl_device_type type,
                         cl_platform_id *platform, cl_device_id *device, cl_context *context)
{
    cl_int status;
    CL_TRY(entry, step, clGetPlatformIDs, (1, platform, NULL));
    CL_TRY(entry, step, clGetDeviceIDs, (*platform, type, 1, device, NULL));
    *context = clCreateContext(NULL, 1, device, NULL, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateContext", status);
    return CL_SUCCESS;
}

cl_int OpenDeviceQueue(UnitTestEntry *entry, const char *step, cl_device_type type,
                       cl_command_queue_properties properties, cl_platform_id *platform,
                       cl_device_id *device, cl_context *context, cl_command_queue *queue)
{
    cl_int status = OpenDeviceContext(entry, step, type, platform, device, context);
    if (status != CL_SUCCESS)
        return status;
    *queue = clCreateCommandQueue(*context, *device, properties, &status);
    CL_TRY_STATUS(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int OpenDefaultPlatformQueue(UnitTestEntry *entry, const char *step, cl_platform_id *platform,
                                cl_device_id *device, cl_context *context,
                                cl_command_queue *queue)
{
    cl_int status;
    CL_TRY(entry, step, clGetPlatformIDs, (1, platform, NULL));
    CL_TRY(entry, step, clGetDeviceIDs, (NULL, CL_DEVICE_TYPE_GPU, 1, device, NULL));
    *context = clCreateContext(NULL, 1, device, NULL, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateContext", status);
    *queue = clCreateCommandQueue(*context, *device, 0, &status);
    CL_TRY_STATUS(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int OpenDeviceProgram(UnitTestEntry *entry, const char *step, cl_device_type type,
                         const char *source, const char *options, BuildLogStyle style,
                         cl_platform_id *platform, cl_device_id *device, cl_context *context,
                         cl_program *program)
{
    cl_int status = OpenDeviceContext(entry, step, type, platform, device, context);
    if (status != CL_SUCCESS)
        return status;
    return BuildProgramFromSource(entry, step, *context, *device, source, options, style,
                                  program);
}

cl_int OpenProgramQueue(UnitTestEntry *entry, const char *step, cl_device_type type,
                        const char *source, const char *options, BuildLogStyle style,
                        cl_command_queue_properties properties, ClSession *session)
{
    cl_int status = OpenDeviceProgram(entry, step, type, source, options, style,
                                      &session->platform, &session->device, &session->context,
                                      &session->program);
    if (status != CL_SUCCESS)
        return status;
    session->queue = clCreateCommandQueue(session->context, session->device, properties, &status);
    CL_TRY_STATUS(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int CreateCheckedBuffer(UnitTestEntry *entry, const char *step, cl_context context,
                           cl_mem_flags flags, size_t bytes, void *host, cl_mem *buffer)
{
    cl_int status;
    *buffer = clCreateBuffer(context, flags, bytes, host, &status);
    CL_TRY_STATUS(entry, step, "clCreateBuffer", status);
    return CL_SUCCESS;
}

cl_int CreateKernelOnBuffers(UnitTestEntry *entry, const char *step, cl_program program,
                             const char *name, const cl_mem *first, const cl_mem *second,
                             cl_kernel *kernel)
{
    cl_int status;
    *kernel = clCreateKernel(program, name, &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    CL_TRY(entry, step, clSetKernelArg, (*kernel, 0, sizeof(cl_mem), first));
    CL_TRY(entry, step, clSetKernelArg, (*kernel, 1, sizeof(cl_mem), second));
    return CL_SUCCESS;
}

void ReleaseOpenCL(cl_kernel kernel, cl_command_queue queue, cl_program program,
                   cl_context context)
{
    if (kernel)
        clReleaseKernel(kernel);
    if (queue)
        clReleaseCommandQueue(queue);
    if (program)
        clReleaseProgram(program);
    if (context)
        clReleaseContext(context);
}

cl_int ReadBuildLog(cl_program program, cl_device_id device, char **log)
{
    size_t size = 0;
    *log = NULL;
    cl_int status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, NULL, &size);
    if (status != CL_SUCCESS)
        return status;
    /* One byte more than asked for, so the text ends even when the runtime's does not. */
    char *text = calloc(size + 1, 1);
    if (!text)
        return CL_OUT_OF_HOST_MEMORY;
    if (size) {
        status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text, NULL);
        if (status != CL_SUCCESS) {
            free(text);
            return status;
        }
    }
    text[size] = '\0';
    *log = text;
    return CL_SUCCESS;
}

cl_int BuildProgramFromSource(UnitTestEntry *entry, const char *step, cl_context context,
                              cl_device_id device, const char *source, const char *options,
                              BuildLogStyle style, cl_program *program)
{
    cl_int status;
    *program = clCreateProgramWithSource(context, 1, &source, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateProgramWithSource", status);
    status = clBuildProgram(*program, 1, &device, options, NULL, NULL);
    if (status != CL_SUCCESS && style != BUILD_LOG_NONE) {
        char *log = NULL;
        cl_int logStatus = ReadBuildLog(*program, device, &log);
        CL_TRY_STATUS(entry, step, "clGetProgramBuildInfo", logStatus);
        if (style == BUILD_LOG_SIZED)
            LogMessage("[%zu] CL_PROGRAM_BUILD_LOG:\n", strlen(log) + 1);
        else
            LogMessage("%s:\n*** Build Log ***\n", entry->name);
        LogLongText(log);
        LogMessage("\n");
        free(log);
    }
    CL_TRY_STATUS(entry, step, "clBuildProgram", status);
    return CL_SUCCESS;
}
