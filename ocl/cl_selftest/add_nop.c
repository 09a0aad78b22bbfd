/* "add": an integer addition kernel compiled from source; "nop": an empty kernel. */
#include <stdlib.h>
#include <string.h>

#include "steps.h"

/* The element count is also the global size, so each work-item adds exactly one index; Init_Add
   and the readback in checkSums size their memory from it. */
#define ADD_ELEMENTS 4096
#define NOP_INSTANCES 4096

/* The kernel stores each sum over its first operand, so after the run buffer a holds results. The
   original operands survive only in the host arrays. */
static const char additionSource[] =
    "__kernel void AdditionKernel(__global int* a, __global int* b)\n{\n\tint ith = "
    "get_global_id(0);\n\ta[ith] = a[ith] + b[ith];\n}";

static const char nopSource[] = "__kernel void NOPKernel()\n{\n}";

/* One record carries the addition test through its three steps: Init_Add fills it and attaches it
   to the entry, Compute_Add runs the kernel from it, and Verify_Add compares, releases and frees
   it. The steps must therefore run in that order on the same entry. */
typedef struct {
    ClSession cl;
    cl_kernel kernel;
    cl_mem a, b;
    cl_int *hostA, *hostB;
    size_t global;
} AddTest;

/* Frees host memory only. Since the record comes from calloc and free accepts NULL, this also
   works when one of the two arrays could not be allocated. */
static void freeAddHost(AddTest *test)
{
    free(test->hostA);
    free(test->hostB);
    free(test);
}

cl_int Init_Add(UnitTestEntry *entry)
{
    static const char step[] = "Init_Add";
    const size_t bytes = ADD_ELEMENTS * sizeof(cl_int);
    cl_int status;
    AddTest *test = calloc(1, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->hostA = malloc(bytes);
    test->hostB = malloc(bytes);
    if (!test->hostA || !test->hostB) {
        freeAddHost(test);
        return CL_OUT_OF_RESOURCES;
    }
    /* The record is attached only once both arrays exist; before this point a failure frees
       everything itself, after it the entry refers to the record. */
    SetStateRecord(entry, test);
    for (int i = 0; i < ADD_ELEMENTS; ++i) {
        test->hostA[i] = rand();
        test->hostB[i] = rand();
    }
    test->global = ADD_ELEMENTS;

    status = OpenProgramQueue(entry, step, CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR,
                              additionSource, "", BUILD_LOG_NONE, 0, &test->cl);
    /* The assignments inside the condition stop at the first failing call and leave its code in
       status. CL_MEM_COPY_HOST_PTR copies the arrays when the buffers are created, so the kernel's
       writes to a do not reach hostA. */
    if (status != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR, bytes,
                                      test->hostA, &test->a)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, test->cl.context, CL_MEM_COPY_HOST_PTR, bytes,
                                      test->hostB, &test->b)) != CL_SUCCESS)
        return status;
    return CreateKernelOnBuffers(entry, step, test->cl.program, "AdditionKernel", &test->a,
                                 &test->b, &test->kernel);
}

/* Shows the source, then runs its kernel over global work-items and waits. */
static cl_int runOnline(UnitTestEntry *entry, const char *step, cl_command_queue queue,
                        cl_kernel kernel, const size_t *global, const char *source,
                        cl_event *event)
{
    LogMessage("%s: Online compilation test with %zu instances running source:\n<source>\n%s\n"
               "</source>\n",
               step, *global, source);
    /* A NULL local size leaves the work-group size to the OpenCL runtime. The event may be NULL,
       as Compute_Add passes it, when nobody needs to query the launch later. */
    CL_TRY(entry, step, clEnqueueNDRangeKernel,
           (queue, kernel, 1, NULL, global, NULL, 0, NULL, event));
    /* Waiting here means the next step can read results and event status without synchronising
       again. */
    CL_TRY(entry, step, clFinish, (queue));
    return CL_SUCCESS;
}

cl_int Compute_Add(UnitTestEntry *entry)
{
    AddTest *test = GetStateRecord(entry);
    return runOnline(entry, "Compute_Add", test->cl.queue, test->kernel, &test->global,
                     additionSource, NULL);
}

/* Reads the sums back into results and compares them with the host's; *failure names a
   mismatch. */
static cl_int checkSums(UnitTestEntry *entry, const AddTest *test, cl_int *results,
                        const char **failure)
{
    static const char step[] = "Verify_Add";
    const size_t bytes = ADD_ELEMENTS * sizeof(cl_int);
    /* The read is blocking, so results is filled when the call returns. Only a is read, because
       the kernel puts the sums there. */
    cl_int status = clEnqueueReadBuffer(test->cl.queue, test->a, CL_TRUE, 0, bytes, results, 0,
                                        NULL, NULL);
    /* A failed read returns its own code and leaves *failure untouched, which keeps OpenCL errors
       apart from wrong sums. */
    if (CL_FAILED(entry, step, "clEnqueueReadBuffer", status))
        return status;
    for (int i = 0; i < ADD_ELEMENTS; ++i) {
        /* The device's int addition wraps; the host sums in unsigned arithmetic to match. */
        cl_int expected = (cl_int)((uint32_t)test->hostA[i] + (uint32_t)test->hostB[i]);
        /* Stops at the first wrong element. As an example of the wrapped sum, 2000000000 +
           2000000000 is expected to read back as -294967296. */
        if (results[i] != expected) {
            LogMessage("%s: Verification failure at %d, expected (%d,%d)=%d got %d.\n", step, i,
                       test->hostA[i], test->hostB[i], expected, results[i]);
            *failure = "Verification failure";
            return CL_INVALID_VALUE;
        }
    }
    LogMessage("%s: Verification OK\n", step);
    return CL_SUCCESS;
}

/* The handles live in the record, so they are released before it is freed, and the entry's state
   is cleared last. */
static void releaseAddTest(UnitTestEntry *entry, AddTest *test)
{
    clReleaseMemObject(test->a);
    clReleaseMemObject(test->b);
    ReleaseOpenCL(test->kernel, test->cl.queue, test->cl.program, test->cl.context);
    freeAddHost(test);
    ClearState(entry);
}

/* The record is released whether the comparison passes, fails or never starts. The failure text is
   a string literal, so it remains valid after the record is gone. */
cl_int Verify_Add(UnitTestEntry *entry)
{
    AddTest *test = GetStateRecord(entry);
    const char *failure = NULL;
    cl_int status = CL_OUT_OF_HOST_MEMORY;
    cl_int *results = malloc(ADD_ELEMENTS * sizeof(cl_int));
    if (!results)
        failure = "Results buffer allocation failure";
    else
        status = checkSums(entry, test, results, &failure);
    free(results);
    releaseAddTest(entry, test);
    /* Set after the release, which clears the entry's state. */
    if (failure)
        SetFailureMessage(entry, failure);
    return status;
}

/* The state of the empty-kernel test. It keeps the launch event from Compute_NOP until Verify_NOP,
   which judges the run by that event alone. */
typedef struct {
    ClSession cl;
    cl_kernel kernel;
    size_t global;
    cl_event launch; /* the empty kernel leaves nothing else to check */
} NopTest;

cl_int Init_NOP(UnitTestEntry *entry)
{
    static const char step[] = "Init_NOP";
    cl_int status;
    NopTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->global = NOP_INSTANCES;
    status = OpenProgramQueue(entry, step, CL_DEVICE_TYPE_GPU, nopSource, "", BUILD_LOG_NONE, 0,
                              &test->cl);
    if (status != CL_SUCCESS)
        return status;
    test->kernel = clCreateKernel(test->cl.program, "NOPKernel", &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    return CL_SUCCESS;
}

/* Passes the address of launch so that the event outlives the run; Verify_NOP releases it. */
cl_int Compute_NOP(UnitTestEntry *entry)
{
    NopTest *test = GetStateRecord(entry);
    return runOnline(entry, "Compute_NOP", test->cl.queue, test->kernel, &test->global, nopSource,
                     &test->launch);
}

/* Sets *wrong when the launch did not run as a kernel to completion, and logs what it ran as. */
static cl_int checkLaunch(UnitTestEntry *entry, const char *step, cl_event launch, int *wrong)
{
    /* Both start values would fail the check below: 0 is not the NDRange command type, and 1 means
       CL_RUNNING, not CL_COMPLETE. */
    cl_command_type type = 0;
    cl_int execution = 1;
    CL_TRY(entry, step, clGetEventInfo,
           (launch, CL_EVENT_COMMAND_TYPE, sizeof type, &type, NULL));
    CL_TRY(entry, step, clGetEventInfo,
           (launch, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof execution, &execution, NULL));
    /* A negative execution status reports an abnormal end and so also lands here. *wrong is
       written only on a mismatch, so the caller must set it to 0 first. */
    if (type != CL_COMMAND_NDRANGE_KERNEL || execution != CL_COMPLETE) {
        LogMessage("%s: Verification failure: the launch ran as command %04x with status %d, "
                   "not as a completed kernel.\n",
                   step, (unsigned)type, (int)execution);
        *wrong = 1;
    }
    return CL_SUCCESS;
}

cl_int Verify_NOP(UnitTestEntry *entry)
{
    static const char step[] = "Verify_NOP";
    NopTest *test = GetStateRecord(entry);
    int wrong = 0;
    cl_int status = checkLaunch(entry, step, test->launch, &wrong);
    if (status != CL_SUCCESS)
        return status;
    /* Both outcomes below are done with the event, so it is released before they part. */
    clReleaseEvent(test->launch);
    if (wrong) {
        ReleaseOpenCL(test->kernel, test->cl.queue, test->cl.program, test->cl.context);
        free(test);
        SetFailureMessage(entry, "Verification failure");
        return CL_INVALID_VALUE;
    }
    /* On the passing path the release calls are part of the test: each result goes through CL_TRY.
       The context goes last because the other objects belong to it. */
    CL_TRY(entry, step, clReleaseKernel, (test->kernel));
    CL_TRY(entry, step, clReleaseCommandQueue, (test->cl.queue));
    CL_TRY(entry, step, clReleaseProgram, (test->cl.program));
    CL_TRY(entry, step, clReleaseContext, (test->cl.context));
    free(test);
    ClearState(entry);
    return CL_SUCCESS;
}
