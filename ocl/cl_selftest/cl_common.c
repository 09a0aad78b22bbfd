/* OpenCL helpers every test uses: the device opening, the build-log reader and the release. */
#include <stdlib.h>
#include <string.h>

#include "cl_selftest.h"

/* The call report names the line of the helper's caller. */
#define TRY_AT(entry, step, function, args)                                               \
    do {                                                                                  \
        cl_int try_status_ = function args;                                               \
        if (CL_FAILED_AT(entry, step, #function, try_status_, line))                      \
            return try_status_;                                                           \
    } while (0)

/* For calls that return an object and leave their status in a variable. Like TRY_AT it reads a
   local named line and returns from the enclosing function; status is evaluated more than once, so
   pass a plain variable. */
#define TRY_STATUS_AT(entry, step, function, status)                                      \
    do {                                                                                  \
        if (CL_FAILED_AT(entry, step, function, status, line))                            \
            return (status);                                                              \
    } while (0)

/* The platform found first feeds the device query, and that device feeds the context. A failure
   returns at once, leaving the outputs of later steps unwritten, so callers that clean up with
   ReleaseOpenCL need handles that start as NULL. */
cl_int OpenDeviceContextAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                           cl_platform_id *platform, cl_device_id *device, cl_context *context)
{
    cl_int status;
    TRY_AT(entry, step, clGetPlatformIDs, (1, platform, NULL));
    TRY_AT(entry, step, clGetDeviceIDs, (*platform, type, 1, device, NULL));
    *context = clCreateContext(NULL, 1, device, NULL, NULL, &status);
    TRY_STATUS_AT(entry, step, "clCreateContext", status);
    return CL_SUCCESS;
}

cl_int OpenDeviceQueueAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                         cl_command_queue_properties properties, cl_platform_id *platform,
                         cl_device_id *device, cl_context *context, cl_command_queue *queue)
{
    /* Forwards line unchanged, so a report from the inner opening still names the outermost
       caller. */
    cl_int status = OpenDeviceContextAt(line, entry, step, type, platform, device, context);
    /* The inner helper has already reported the failure; a second report here would duplicate it. */
    if (status != CL_SUCCESS)
        return status;
    *queue = clCreateCommandQueue(*context, *device, properties, &status);
    TRY_STATUS_AT(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int OpenDefaultPlatformQueueAt(int line, UnitTestEntry *entry, const char *step,
                                  cl_platform_id *platform, cl_device_id *device,
                                  cl_context *context, cl_command_queue *queue)
{
    cl_int status;
    TRY_AT(entry, step, clGetPlatformIDs, (1, platform, NULL));
    /* The platform fetched above is only handed back to the caller; it plays no part in choosing
       the device. */
    TRY_AT(entry, step, clGetDeviceIDs, (NULL, CL_DEVICE_TYPE_GPU, 1, device, NULL));
    *context = clCreateContext(NULL, 1, device, NULL, NULL, &status);
    TRY_STATUS_AT(entry, step, "clCreateContext", status);
    *queue = clCreateCommandQueue(*context, *device, 0, &status);
    TRY_STATUS_AT(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int OpenDeviceProgramAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                           const char *source, const char *options, BuildLogStyle style,
                           cl_platform_id *platform, cl_device_id *device, cl_context *context,
                           cl_program *program)
{
    cl_int status = OpenDeviceContextAt(line, entry, step, type, platform, device, context);
    if (status != CL_SUCCESS)
        return status;
    /* When the build fails, the context opened above stays in *context and remains the caller's to
       release. */
    return BuildProgramFromSourceAt(line, entry, step, *context, *device, source, options, style,
                                  program);
}

cl_int OpenProgramQueueAt(int line, UnitTestEntry *entry, const char *step, cl_device_type type,
                          const char *source, const char *options, BuildLogStyle style,
                          cl_command_queue_properties properties, ClSession *session)
{
    cl_int status = OpenDeviceProgramAt(line, entry, step, type, source, options, style,
                                      &session->platform, &session->device, &session->context,
                                      &session->program);
    if (status != CL_SUCCESS)
        return status;
    /* The queue comes last, so after a failed build session->queue still holds whatever the caller
       put there. */
    session->queue = clCreateCommandQueue(session->context, session->device, properties, &status);
    TRY_STATUS_AT(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

cl_int CreateCheckedBufferAt(int line, UnitTestEntry *entry, const char *step, cl_context context,
                             cl_mem_flags flags, size_t bytes, void *host, cl_mem *buffer)
{
    cl_int status;
    *buffer = clCreateBuffer(context, flags, bytes, host, &status);
    TRY_STATUS_AT(entry, step, "clCreateBuffer", status);
    return CL_SUCCESS;
}

/* The arguments first and second point to the buffer handles, and clSetKernelArg copies the handle
   during the call, so the pointed-to variables need not outlive it. If setting an argument fails,
   *kernel already holds the new kernel, which the caller must release. */
cl_int CreateKernelOnBuffersAt(int line, UnitTestEntry *entry, const char *step, cl_program program,
                               const char *name, const cl_mem *first, const cl_mem *second,
                               cl_kernel *kernel)
{
    cl_int status;
    *kernel = clCreateKernel(program, name, &status);
    TRY_STATUS_AT(entry, step, "clCreateKernel", status);
    TRY_AT(entry, step, clSetKernelArg, (*kernel, 0, sizeof(cl_mem), first));
    TRY_AT(entry, step, clSetKernelArg, (*kernel, 1, sizeof(cl_mem), second));
    return CL_SUCCESS;
}

/* The handles arrive by value, so the caller's variables are not cleared, and passing the same
   ones again would drop a second reference. The context goes last, after the objects created in
   it. */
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
    /* The first query asks only for the size; the second, below, fills a buffer allocated from
       that answer. Until the text is complete *log stays NULL, so a failed return leaves nothing
       to free. */
    cl_int status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, NULL, &size);
    if (status != CL_SUCCESS)
        return status;
    /* One byte more than asked for, so the text ends even when the runtime's does not. */
    char *text = calloc(size + 1, 1);
    if (!text)
        return CL_OUT_OF_HOST_MEMORY;
    /* An empty log skips the second query and yields an empty string, which the caller still has
       to free. */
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

/* The NULL lengths argument makes the runtime read source up to its terminating zero. A program
   that fails to build is not released here: it stays in *program for the caller. */
cl_int BuildProgramFromSourceAt(int line, UnitTestEntry *entry, const char *step,
                                cl_context context, cl_device_id device, const char *source,
                                const char *options, BuildLogStyle style, cl_program *program)
{
    cl_int status;
    *program = clCreateProgramWithSource(context, 1, &source, NULL, &status);
    TRY_STATUS_AT(entry, step, "clCreateProgramWithSource", status);
    status = clBuildProgram(*program, 1, &device, options, NULL, NULL);
    if (status != CL_SUCCESS && style != BUILD_LOG_NONE) {
        char *log = NULL;
        cl_int logStatus = ReadBuildLog(*program, device, &log);
        /* When the log itself cannot be read, that query's status is reported and returned in
           place of the build's. */
        TRY_STATUS_AT(entry, step, "clGetProgramBuildInfo", logStatus);
        /* The printed size counts the terminating zero, so a log of "abc" shows as [4]. */
        if (style == BUILD_LOG_SIZED)
            LogMessage("[%zu] CL_PROGRAM_BUILD_LOG:\n", strlen(log) + 1);
        else
            LogMessage("%s:\n*** Build Log ***\n", entry->name);
        LogLongText(log);
        LogMessage("\n");
        free(log);
    }
    /* Checked after the log is printed, so the call report follows the compiler's text; with
       BUILD_LOG_NONE this report is the only output. */
    TRY_STATUS_AT(entry, step, "clBuildProgram", status);
    return CL_SUCCESS;
}
