/*
 * "binary": a copy kernel's program binary written to a file, loaded back into a new
 * context and run. "errorlog": a faulty source must fail to build with a useful log.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "program_binaries.h"
#include "row_variants.h"
#include "steps.h"

/* Runs two separate tests. For the binary test, Init builds a copy kernel, writes its binary to
   disk and drops program and context; Compute loads the file into a fresh context and prepares
   kernel and buffers; Verify runs the copy and compares it with the input. These steps share a
   BinaryTest record and must run in that order, as each uses what the one before left. The
   errorlog test only needs a context: it compiles a faulty source and passes if the build fails
   with the expected words in the log. */
#define BINARY_ELEMENTS 4096
#define BINARY_PREFIX "binary_"
/* The first file written under BINARY_PREFIX, so the two names must be changed together. */
#define BINARY_FILE "binary_0.bin"

/* The first parameter is the destination and the second the source, which fixes the order in which
   Compute_Binary passes its buffers. */
static const char copySource[] =
    "__kernel void MemoryCopy(__global unsigned int* a, __global unsigned int* b)\n{\n\tint "
    "ith = get_global_id(0);\n\ta[ith] = b[ith];\n}";

/* The body is not valid C. Its two words are also among those VerifyErrorlogSource looks for in
   the build log. */
static const char faultySource[] =
    "__kernel void AdditionKernel(__global int* a, __global int* b)\n{\n\tundeclared "
    "identifier\n}";

typedef struct {
    ClSession cl;
    cl_kernel kernel;
    cl_mem output, input;
    /* Kept from Init to Verify: Compute copies it into the input buffer, and Verify compares the
       results with it. */
    cl_uint *hostInput;
    size_t global;
    unsigned binaryCount;
} BinaryTest;

/* Frees host memory only. releaseBinaryTest releases the OpenCL objects before it calls this. */
static void freeBinaryTest(UnitTestEntry *entry, BinaryTest *test)
{
    free(test->hostInput);
    free(test);
    ClearState(entry);
}

static cl_int initBinaryOpenCL(UnitTestEntry *entry, BinaryTest *test)
{
    static const char step[] = "Init_Binary";
    cl_int status = OpenDeviceProgram(entry, step, CL_DEVICE_TYPE_GPU, copySource, "",
                                      BUILD_LOG_NONE, &test->cl.platform, &test->cl.device,
                                      &test->cl.context, &test->cl.program);
    if (status != CL_SUCCESS)
        return status;
    /* The log is fetched after a successful build too, which shows that it can be read. The text
       belongs to the caller and is freed here. */
    char *log = NULL;
    status = ReadBuildLog(test->cl.program, test->cl.device, &log);
    CL_TRY_STATUS(entry, step, "clGetProgramBuildInfo", status);
    LogMessage("CL_PROGRAM_BUILD_LOG:\n%s\n", log);
    free(log);
    return CL_SUCCESS;
}

cl_int Init_Binary(UnitTestEntry *entry)
{
    static const char step[] = "Init_Binary";
    /* Zeroed memory makes every handle start as null, which releaseBinaryTest relies on to tell
       which buffers exist. */
    BinaryTest *test = calloc(1, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->hostInput = malloc(BINARY_ELEMENTS * sizeof(cl_uint));
    if (!test->hostInput) {
        free(test);
        return CL_OUT_OF_RESOURCES;
    }
    /* The record is attached only once both allocations have succeeded, so the returns above leave
       nothing behind on the entry. */
    SetStateRecord(entry, test);
    for (cl_uint i = 0; i < BINARY_ELEMENTS; ++i)
        test->hostInput[i] = 2 * i;
    test->global = BINARY_ELEMENTS;

    cl_int status = initBinaryOpenCL(entry, test);
    if (status != CL_SUCCESS) {
        freeBinaryTest(entry, test);
        return status;
    }
    /* Without a written binary the next step would load whatever an earlier run left. */
    if (!DumpProgramBinaries(test->cl.program, BINARY_PREFIX, &test->binaryCount) ||
        test->binaryCount == 0) {
        LogMessage("%s:%s:%d: unable to output binaries to file, binary test cannot continue\n",
                   entry->name, step, __LINE__);
        freeBinaryTest(entry, test);
        return CL_OUT_OF_RESOURCES;
    }
    LogMessage("%s: Wrote out %d binaries to the file system\n", step, (int)test->binaryCount);
    /* Letting go of the program and its context means that Compute has only the file to work from.
       The handles are set to null because the record lives on and its cleanup would otherwise
       release them again. */
    clReleaseProgram(test->cl.program);
    clReleaseContext(test->cl.context);
    test->cl.program = NULL;
    test->cl.context = NULL;
    return CL_SUCCESS;
}

cl_int Compute_Binary(UnitTestEntry *entry)
{
    static const char step[] = "Compute_Binary";
    const size_t bytes = BINARY_ELEMENTS * sizeof(cl_uint);
    BinaryTest *test = GetStateRecord(entry);
    /* Asks for the same device type as Init, since a program binary is only usable on a device it
       was built for. */
    cl_int status =
        OpenDeviceQueue(entry, step, CL_DEVICE_TYPE_GPU, CL_QUEUE_PROFILING_ENABLE,
                        &test->cl.platform, &test->cl.device, &test->cl.context, &test->cl.queue);
    if (status != CL_SUCCESS)
        return status;
    /* Several binaries are no failure: the test warns and goes on with the first. */
    if (test->binaryCount > 1)
        LogMessage("%s: Warning - currently will only test one binary, but there are %d "
                   "available",
                   step, (int)test->binaryCount);

    size_t size = 0;
    unsigned char *binary = LoadBinaryFile(BINARY_FILE, &size);
    if (!binary) {
        LogMessage("%s: Unable to read binary_0.bin into memory, cannot continue test\n", step);
        return CL_OUT_OF_HOST_MEMORY;
    }
    const unsigned char *binaries[1] = {binary};
    test->cl.program = clCreateProgramWithBinary(test->cl.context, 1, &test->cl.device, &size,
                                                 binaries, NULL, &status);
    /* The error is tested by hand here because the file contents must be freed before returning. */
    if (CL_FAILED(entry, step, "clCreateProgramWithBinary", status)) {
        free(binary);
        return status;
    }
    LogMessage("%s: Successfully loaded back binary_0.bin from filesystem\n", step);
    /* The file is deleted as soon as its contents are in memory, so a later run cannot pick it up
       by mistake. */
    unlink(BINARY_FILE);
    /* A program made from a binary must still be built before kernels can be created from it. The
       status is examined only after the free, so a failed build does not leak the buffer. */
    status = clBuildProgram(test->cl.program, 1, &test->cl.device, "", NULL, NULL);
    free(binary);
    CL_TRY_STATUS(entry, step, "clBuildProgram", status);

    if ((status = CreateCheckedBuffer(entry, step, test->cl.context, 0, bytes, NULL,
                                      &test->output)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR, bytes,
                                      test->hostInput, &test->input)) != CL_SUCCESS)
        return status;
    return CreateKernelOnBuffers(entry, step, test->cl.program, "MemoryCopy", &test->output,
                                 &test->input, &test->kernel);
}

static void releaseBinaryTest(UnitTestEntry *entry, BinaryTest *test)
{
    if (test->output)
        clReleaseMemObject(test->output);
    if (test->input)
        clReleaseMemObject(test->input);
    ReleaseOpenCL(test->kernel, test->cl.queue, test->cl.program, test->cl.context);
    freeBinaryTest(entry, test);
}

/* Runs the loaded kernel, reads its copy back into results and compares it with the
   input; *failure names a mismatch. */
static cl_int runAndCheckCopy(UnitTestEntry *entry, const BinaryTest *test, cl_uint *results,
                              const char **failure)
{
    static const char step[] = "Verify_Binary";
    const size_t bytes = BINARY_ELEMENTS * sizeof(cl_uint);
    /* No local size is given, so the runtime picks one; the kernel uses only its global id and
       does not depend on the grouping. */
    cl_int status = clEnqueueNDRangeKernel(test->cl.queue, test->kernel, 1, NULL, &test->global,
                                           NULL, 0, NULL, NULL);
    if (CL_FAILED(entry, step, "clEnqueueNDRangeKernel", status))
        return status;
    clFinish(test->cl.queue);
    status = clEnqueueReadBuffer(test->cl.queue, test->output, CL_TRUE, 0, bytes, results, 0,
                                 NULL, NULL);
    if (CL_FAILED(entry, step, "clEnqueueReadBuffer", status))
        return status;
    /* Stops at the first difference. results belongs to Verify_Binary, which frees it on every
       outcome. */
    for (int i = 0; i < BINARY_ELEMENTS; ++i) {
        if (results[i] != test->hostInput[i]) {
            LogMessage("%s: Verification failure at %d, expected %08x got %08x.\n", step, i,
                       test->hostInput[i], results[i]);
            *failure = "Verification failure";
            return CL_INVALID_VALUE;
        }
    }
    LogMessage("%s: Binary file successfully executed kernel\n", step);
    return CL_SUCCESS;
}

cl_int Verify_Binary(UnitTestEntry *entry)
{
    BinaryTest *test = GetStateRecord(entry);
    const char *failure = NULL;
    /* This value stands when the results array cannot be allocated, as nothing is run in that
       case. */
    cl_int status = CL_OUT_OF_RESOURCES;
    cl_uint *results = malloc(BINARY_ELEMENTS * sizeof(cl_uint));
    if (!results)
        failure = "Results buffer allocation failure";
    else
        status = runAndCheckCopy(entry, test, results, &failure);
    free(results);
    releaseBinaryTest(entry, test);
    /* Set after the release, which clears the entry's state. */
    if (failure)
        SetFailureMessage(entry, failure);
    return status;
}

typedef struct {
    ClSession cl;
} ErrorlogTest;

cl_int Init_Errorlog(UnitTestEntry *entry)
{
    ErrorlogTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    /* No queue is opened, because this test compiles but never runs a kernel. */
    return OpenDeviceContext(entry, "Init_Errorlog", CL_DEVICE_TYPE_GPU, &test->cl.platform,
                             &test->cl.device, &test->cl.context);
}

/* Frees the record, so callers must not touch test afterwards; both return this result at once. */
static cl_int failErrorlog(UnitTestEntry *entry, ErrorlogTest *test, const char *message)
{
    free(test);
    SetFailureMessage(entry, message);
    return CL_INVALID_VALUE;
}

cl_int VerifyErrorlogSource(UnitTestEntry *entry, const char *source)
{
    static const char step[] = "Verify_Errorlog";
    ErrorlogTest *test = GetStateRecord(entry);
    const size_t length = strlen(source);
    cl_int status;
    test->cl.program = clCreateProgramWithSource(test->cl.context, 1, &source, &length, &status);
    CL_TRY_STATUS(entry, step, "clCreateProgramWithSource", status);
    status = clBuildProgram(test->cl.program, 1, &test->cl.device, "", NULL, NULL);
    /* Only a build failure counts as the expected outcome. Success and any other error code both
       end the test here. */
    if (status != CL_BUILD_PROGRAM_FAILURE)
        return failErrorlog(entry, test, "Test succeeded in compiling an error-riddled shader!");

    char *log = NULL;
    status = ReadBuildLog(test->cl.program, test->cl.device, &log);
    CL_TRY_STATUS(entry, step, "clGetProgramBuildInfo", status);
    LogMessage("%s:\n*** Build Log ***\n%s", entry->name, log);
    /* The three words may appear anywhere in the log and in any order, so the check does not
       depend on a compiler's exact wording. Only the truth value is kept, which is why the log can
       be freed next. */
    int found = strstr(log, "error") && strstr(log, "undeclared") && strstr(log, "identifier");
    free(log);
    if (!found)
        return failErrorlog(entry, test,
                            "Test failed to verify the build log contained our error string.");
    LogMessage("%s: Verified build log contained required error.\n", entry->name);
    clReleaseProgram(test->cl.program);
    clReleaseContext(test->cl.context);
    free(test);
    ClearState(entry);
    return CL_SUCCESS;
}

cl_int Verify_Errorlog(UnitTestEntry *entry)
{
    return VerifyErrorlogSource(entry, faultySource);
}
