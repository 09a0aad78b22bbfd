/* The engine of the arithmetic-throughput rows: build, run and time every kernel. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arith.h"
#include "arith_reference.h"

/* The limits match the largest table rows: six type widths for the float and half vectors, and
   five kernels for half. A wider row would index past the arrays in ArithTest. */
#define MAX_VARIANTS 6
#define MAX_KERNELS 5
/* The largest output buffer: half16 takes 16 * 16 = 256 bytes in createKernels. It also sizes the
   initial pattern and the readback element. */
#define HOST_BYTES 256

/* The state of one row, shared by ArithInit, then ArithCompute or ArithComputeFloat, then
   ArithVerify. Init builds one program per type variant and one kernel, output buffer and expected
   value per variant and kernel; the compute step adds one event per launch; verification reads
   times and results through the same [v][k] indices. The record starts zeroed, so a null handle
   means the object was not created, which releaseTest relies on. */
typedef struct {
    const ArithMember *member;
    cl_context context;
    cl_program programs[MAX_VARIANTS];
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    cl_kernel kernels[MAX_VARIANTS][MAX_KERNELS];
    cl_mem outputs[MAX_VARIANTS][MAX_KERNELS];
    cl_event events[MAX_VARIANTS][MAX_KERNELS];
    /* What each kernel must store, and whether the host could compute it. */
    ArithExpected expected[MAX_VARIANTS][MAX_KERNELS];
    int unknown[MAX_VARIANTS][MAX_KERNELS];
    cl_mem input; /* halfvec's input buffer */
    size_t global;
    float *host;
    /* Set by ArithComputeFloat and used by reportKernels to pick the metric's suffix. Other rows
       leave it at 0 and print no suffix. */
    ArithMode mode;
} ArithTest;

/* Counts up to the NULL that ends typeNames. The member's widths array needs at least this many
   entries, as both are indexed by the same v. */
static int variantCount(const ArithMember *member)
{
    int count = 0;
    while (member->typeNames[count])
        ++count;
    return count;
}

/* Recognises the row by address, so member must point into ArithMembers itself; a copy with equal
   contents would not match. */
static int isFloatRows(const ArithMember *member)
{
    return member == &ArithMembers[ARITH_FLOAT];
}

/* Matches by substring, so "ushort" gives 2 as "short" does, while int, uint and float fall
   through to 4. A missing input type means half, which has 2 bytes. */
static size_t componentBytes(const ArithMember *member)
{
    const char *type = member->inputType;
    if (!type)
        return 2;
    return strstr(type, "char") ? 1 : strstr(type, "short") ? 2 : 4;
}

/* The word of a kernel's display name in the messages: "Add", ..., "Div Fast". */
static const char *messageWord(const ArithKernel *kernel)
{
    if (strcmp(kernel->display, "Div fast") == 0)
        return "Div Fast";
    /* Skips the six characters of "Float ", so "Float Add" is logged as "Add". */
    return strncmp(kernel->display, "Float ", 6) == 0 ? kernel->display + 6 : kernel->display;
}

/* The generated source belongs to this function and is freed whether or not the build succeeds. A
   NULL source means the text could not be allocated. */
static cl_int buildVariant(UnitTestEntry *entry, const char *step, ArithTest *test, int v)
{
    const ArithMember *member = test->member;
    cl_int status;
    char *source = ArithProgramSource(member, v);
    if (!source)
        return CL_OUT_OF_RESOURCES;
    status = BuildProgramFromSource(entry, step, test->context, test->device, source,
                                    member->options, BUILD_LOG_SIZED, &test->programs[v]);
    free(source);
    return status;
}

/* Prepares each kernel of variant v in turn: expected value, output buffer, kernel object,
   arguments. The argument order must follow the signature appendKernel writes: input first, then
   mod where there is one, then the output. */
static cl_int createKernels(UnitTestEntry *entry, const char *step, ArithTest *test, int v)
{
    const ArithMember *member = test->member;
    const int w = member->widths[v];
    cl_int status;
    for (int k = 0; k < member->kernelCount; ++k) {
        const ArithKernel *kernel = &member->kernels[k];
        /* A three-component vector occupies four components in OpenCL, so int3 needs 4 * 4 = 16
           bytes and char3 needs 4. Half rows take 16 bytes per component, which gives even the
           scalar variant the four floats that reportHalf reads back. */
        size_t bytes = member->inputType ? componentBytes(member) * (size_t)(w == 3 ? 4 : w)
                                         : (size_t)w * 16;
        /* The output starts as a value the kernel, run right, cannot leave there. */
        unsigned char initial[HOST_BYTES];
        memcpy(initial, test->host, sizeof initial);
        ArithExpected *expected = &test->expected[v][k];
        test->unknown[v][k] = ArithHostResult(member, v, k, expected) != 0;
        /* The fill needs a known host result that fits the buffer; otherwise the output starts as
           the plain pattern copied from test->host. */
        if (!test->unknown[v][k] && ArithElementBytes(expected) <= bytes)
            ArithFillElement(expected, initial);
        status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_COPY_HOST_PTR, bytes,
                                     initial, &test->outputs[v][k]);
        if (status != CL_SUCCESS)
            return status;
        if (isFloatRows(member))
            LogMessage("Compiling %s kernel...\n", messageWord(kernel));
        else
            LogMessage("Compiling %s %s kernel...\n", messageWord(kernel), member->typeNames[v]);
        cl_kernel handle = clCreateKernel(test->programs[v], kernel->function, &status);
        CL_TRY_STATUS(entry, step, "clCreateKernel", status);
        test->kernels[v][k] = handle;
        /* Index of the output argument: 1 behind a lone input, 2 when mod sits between them. */
        cl_uint last = 1;
        if (!member->inputType) {
            CL_TRY(entry, step, clSetKernelArg, (handle, 0, sizeof(cl_mem), &test->input));
        } else if (componentBytes(member) == 4) {
            const cl_int one = 1;
            const cl_float oneFloat = 1.0f;
            const void *value = strcmp(member->inputType, "float") == 0 ? (const void *)&oneFloat
                                                                        : (const void *)&one;
            CL_TRY(entry, step, clSetKernelArg, (handle, 0, 4, value));
        } else if (componentBytes(member) == 2) {
            const cl_short one = 1;
            CL_TRY(entry, step, clSetKernelArg, (handle, 0, sizeof one, &one));
        } else {
            const cl_char one = 1;
            CL_TRY(entry, step, clSetKernelArg, (handle, 0, sizeof one, &one));
        }
        /* This is the same name test that appendKernel uses to declare mod, and the two must
           agree. It also matches the plain int row's "computeIntegerDiv", whose kernel takes mod
           although its statements do not use it. */
        if (strstr(kernel->function, "computeIntegerDiv")) {
            /* Remainders by 3 for "Div", by 2 for "Div fast". */
            const cl_uint mod = strstr(kernel->function, "Fast") ? 2 : 3;
            const cl_ushort shortMod = (cl_ushort)mod;
            /* The parameter has type T_SCALAR, two bytes for ushort and four for int and uint. */
            if (componentBytes(member) == 2)
                clSetKernelArg(handle, 1, sizeof shortMod, &shortMod);
            else
                clSetKernelArg(handle, 1, sizeof mod, &mod);
            last = 2;
        }
        CL_TRY(entry, step, clSetKernelArg, (handle, last, sizeof(cl_mem), &test->outputs[v][k]));
    }
    return CL_SUCCESS;
}

static cl_int createQueue(UnitTestEntry *entry, const char *step, ArithTest *test,
                          cl_command_queue_properties properties)
{
    cl_int status;
    test->queue = clCreateCommandQueue(test->context, test->device, properties, &status);
    CL_TRY_STATUS(entry, step, "clCreateCommandQueue", status);
    return CL_SUCCESS;
}

static cl_int createHalfInput(UnitTestEntry *entry, const char *step, ArithTest *test)
{
    /* The kernels read FLOAT vectors at the local id and at 1 to 4: room for the widest
       vector at every local id of the largest work-group. */
    size_t groupSize = 0;
    cl_int status;
    CL_TRY(entry, step, clGetDeviceInfo,
           (test->device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof groupSize, &groupSize, NULL));
    /* The sum covers both kinds of index: local ids up to groupSize - 1 and the fixed indices up
       to 4, at 16 floats per vector. A group size of 256 gives 261 * 16 = 4176 floats. */
    size_t floats = (groupSize + 5) * 16;
    float *values = malloc(floats * sizeof(float));
    if (!values)
        return CL_OUT_OF_RESOURCES;
    /* The values cycle through 1, 2, 3, 4 and are never 0, because some half kernels divide by
       them. */
    for (size_t i = 0; i < floats; ++i)
        values[i] = (float)(i % 4 + 1);
    status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_COPY_HOST_PTR,
                                 floats * sizeof(float), values, &test->input);
    free(values);
    return status;
}

/* Creates the objects in dependency order: context, queue, the half input, then programs and
   kernels per variant. The half input has to exist before createKernels binds it as an argument. */
static cl_int initMember(UnitTestEntry *entry, const char *step, ArithTest *test)
{
    const ArithMember *member = test->member;
    cl_int status = OpenDeviceContext(entry, step, CL_DEVICE_TYPE_GPU, &test->platform,
                                      &test->device, &test->context);
    if (status != CL_SUCCESS)
        return status;
    /* Profiling must be enabled when the queue is created, or the event times read by
       reportKernels would be unavailable. */
    if (!isFloatRows(member) && (status = createQueue(entry, step, test,
                                                      CL_QUEUE_PROFILING_ENABLE)) != CL_SUCCESS)
        return status;
    if (!member->inputType && (status = createHalfInput(entry, step, test)) != CL_SUCCESS)
        return status;
    for (int v = 0; v < variantCount(member); ++v) {
        if ((status = buildVariant(entry, step, test, v)) != CL_SUCCESS)
            return status;
        /* The float row has a single type, so this runs once and creates one queue. Out-of-order
           execution permits the kernels of the parallel mode to overlap and leaves the chain mode
           to be ordered by its events. */
        if (isFloatRows(member) &&
            (status = createQueue(entry, step, test,
                                  CL_QUEUE_PROFILING_ENABLE |
                                      CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE)) != CL_SUCCESS)
            return status;
        if ((status = createKernels(entry, step, test, v)) != CL_SUCCESS)
            return status;
        if (member == &ArithMembers[ARITH_FLOATVEC] || !member->inputType)
            LogMessage("%s: Reducing from %d to %zu due to use of %s in kernel.\n", step,
                       (int)member->globalSize, (size_t)member->globalSize, member->typeNames[v]);
    }
    return CL_SUCCESS;
}

/* Allocates the record and its 256-byte pattern, then hands over to initMember. If either
   allocation fails, nothing has been attached to the entry yet and the memory is freed here. */
cl_int ArithInit(UnitTestEntry *entry, const ArithMember *member)
{
    char step[32];
    snprintf(step, sizeof step, "Init_%s", member->stepPrefix);
    ArithTest *test = calloc(1, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->member = member;
    test->global = member->globalSize;
    test->host = calloc(HOST_BYTES / sizeof(float), sizeof(float));
    if (!test->host) {
        free(test);
        return CL_OUT_OF_RESOURCES;
    }
    /* Half kernels write only output[0], so for narrow vectors the four floats logged by
       reportHalf include some that no kernel writes. Those come from the buffer's initial
       contents. */
    if (!member->inputType)
        for (size_t i = 0; i < HOST_BYTES / sizeof(float); ++i)
            test->host[i] = -1.0f;
    SetStateRecord(entry, test);
    return initMember(entry, step, test);
}

/* Starts one kernel and keeps its event in events[v][k], where the chain mode, the timing report
   and releaseTest look for it. */
static cl_int launch(UnitTestEntry *entry, const char *step, ArithTest *test, int v, int k,
                     cl_uint waits, const cl_event *waitList)
{
    CL_TRY(entry, step, clEnqueueNDRangeKernel,
           (test->queue, test->kernels[v][k], 1, NULL, &test->global, NULL, waits, waitList,
            &test->events[v][k]));
    return CL_SUCCESS;
}

/* Runs the variants one kernel at a time. The wait after each launch keeps one kernel's run from
   overlapping the next, so each measured time stands for that kernel alone. */
cl_int ArithCompute(UnitTestEntry *entry)
{
    ArithTest *test = GetStateRecord(entry);
    const ArithMember *member = test->member;
    char step[32];
    snprintf(step, sizeof step, "Compute_%s", member->stepPrefix);
    for (int v = 0; v < variantCount(member); ++v) {
        const char *type = member->typeNames[v];
        LogMessage("%s: Online compilation test with %s using %zu instances, each with %d "
                   "iterations\n",
                   step, type, test->global, member->iterations);
        for (int k = 0; k < member->kernelCount; ++k) {
            const char *word = messageWord(&member->kernels[k]);
            if (strcmp(word, "Div Fast") == 0)
                LogMessage("Running Div kernel Fast for %s...\n", type);
            else
                LogMessage("Running %s kernel for %s...\n", word, type);
            cl_int status = launch(entry, step, test, v, k, 0, NULL);
            if (status != CL_SUCCESS)
                return status;
            CL_TRY(entry, step, clFinish, (test->queue));
        }
    }
    return CL_SUCCESS;
}

/* Launches the four float kernels in one of three ways: waiting after each, all at once with a
   single wait, or ordered by event dependencies. The step names are indexed by the enum value, so
   their order must follow ArithMode. */
cl_int ArithComputeFloat(UnitTestEntry *entry, ArithMode mode)
{
    static const char *const steps[] = {"Compute_Float", "Compute_Float_Parallel",
                                        "Compute_Float_Chain"};
    const char *step = steps[mode];
    ArithTest *test = GetStateRecord(entry);
    const ArithMember *member = test->member;
    cl_event *events = test->events[0];
    cl_int status;
    test->mode = mode;
    LogMessage("%s: Online compilation test with %zu instances, each with %d iterations\n", step,
               test->global, member->iterations);
    for (int k = 0; k < member->kernelCount; ++k) {
        LogMessage("Running %s kernel...\n", messageWord(&member->kernels[k]));
        cl_uint waits = 0;
        const cl_event *waitList = NULL;
        /* Declared inside the loop body, so the array waitList points to is still alive when
           launch uses it. */
        cl_event chained[2];
        if (mode == ARITH_CHAIN && k > 0) {
            /* Mul and Mad wait for Add; Div for Mul and Mad. */
            chained[0] = k < 3 ? events[0] : events[1];
            /* For k of 1 or 2 this entry is not used: waits is 1, so only chained[0] is read. For
               k = 3 both entries count and events[2] has been set by then. */
            chained[1] = events[2];
            waits = k < 3 ? 1 : 2;
            waitList = chained;
        }
        if ((status = launch(entry, step, test, 0, k, waits, waitList)) != CL_SUCCESS)
            return status;
        if (mode == ARITH_PLAIN)
            CL_TRY(entry, step, clFinish, (test->queue));
    }
    /* No wait list and no wait between launches lets the device overlap the kernels; this one call
       then waits for all of them. */
    if (mode == ARITH_PARALLEL)
        CL_TRY(entry, step, clFinish, (test->queue));
    /* Waiting on the events themselves covers every launch, including Mul and Mad, which do not
       depend on each other. */
    if (mode == ARITH_CHAIN) {
        status = clWaitForEvents((cl_uint)member->kernelCount, events);
        CL_TRY_STATUS(entry, step, "clWaitForEvents", status);
    }
    return CL_SUCCESS;
}

/* Walks the full arrays instead of the member's counts and tests each handle, so it can also clean
   up a record that was only partly filled. Kernels go before their program, and the queue and
   context go last; the NULL arguments stand for the kernels and programs already released here. */
static void releaseTest(UnitTestEntry *entry, ArithTest *test)
{
    for (int v = 0; v < MAX_VARIANTS; ++v) {
        for (int k = 0; k < MAX_KERNELS; ++k) {
            if (test->events[v][k])
                clReleaseEvent(test->events[v][k]);
            if (test->kernels[v][k])
                clReleaseKernel(test->kernels[v][k]);
            if (test->outputs[v][k])
                clReleaseMemObject(test->outputs[v][k]);
        }
        if (test->programs[v])
            clReleaseProgram(test->programs[v]);
    }
    if (test->input)
        clReleaseMemObject(test->input);
    ReleaseOpenCL(NULL, test->queue, NULL, test->context);
    free(test->host);
    free(test);
    ClearState(entry);
}

/* Reads the device's start and end times in nanoseconds. This works only for a completed command
   on a queue created with profiling. */
static cl_int eventTimes(UnitTestEntry *entry, const char *step, cl_event event, cl_ulong *start,
                         cl_ulong *end)
{
    CL_TRY(entry, step, clGetEventProfilingInfo,
           (event, CL_PROFILING_COMMAND_START, sizeof *start, start, NULL));
    CL_TRY(entry, step, clGetEventProfilingInfo,
           (event, CL_PROFILING_COMMAND_END, sizeof *end, end, NULL));
    return CL_SUCCESS;
}

static cl_int reportHalf(UnitTestEntry *entry, const char *step, ArithTest *test, int v, int k,
                         double seconds, unsigned long long operations)
{
    const ArithKernel *kernel = &test->member->kernels[k];
    LogMessage("%s: Time\t\t%fs\n", step, seconds);
    LogMessage("%s: Iterations\t%d\n", step, test->member->iterations);
    LogMessage("%s: Instances\t%zu\n", step, test->global);
    /* One SOP statement, c * a + b * d, holds three float operations, so the float figures are
       three times the SOP count. For the scalar type, 1048576 instances * 5104 gives 5351931904
       SOPs and 16055795712 float operations. */
    if (strcmp(kernel->display, "SOP") == 0) {
        LogMessage("%s: SOP operations\t%llu\n", step, operations);
        LogMessage("%s: Float perations\t%llu\n", step, operations * 3);
        LogMessage("%s: GSOP/S\t\t%f\n", step, (double)operations / seconds / 1e9);
        LogMessage("%s: GFLOP/S\t\t%f\n", step, 3.0 * (double)operations / seconds / 1e9);
    } else {
        LogMessage("%s: Float operations\t%llu\n", step, operations);
        LogMessage("%s: GFLOP/S\t\t%f\n", step, (double)operations / seconds / 1e9);
    }
    /* These four floats are only logged; checkResults does the comparing. The read takes 16 bytes,
       the size of the smallest half output buffer, and shows just the first four components of
       wider vectors. */
    float results[4] = {-0.5f, -0.5f, -0.5f, -0.5f};
    CL_TRY(entry, step, clEnqueueReadBuffer,
           (test->queue, test->outputs[v][k], CL_TRUE, 0, sizeof results, results, 0, NULL, NULL));
    for (int i = 0; i < 4; ++i)
        LogMessage("Res: %f\n", results[i]);
    return CL_SUCCESS;
}

/* Turns each event's run time into a throughput and logs it, one block per variant and kernel.
   Every launch must have finished, since both profiling times are needed. */
static cl_int reportKernels(UnitTestEntry *entry, const char *step, ArithTest *test)
{
    static const char *const suffixes[] = {"", "PARALLEL", "CHAIN"};
    const ArithMember *member = test->member;
    const int floatRows = isFloatRows(member);
    /* Starting at the largest and smallest possible values makes the first event replace both. */
    cl_ulong earliest = ~(cl_ulong)0, latest = 0;
    for (int v = 0; v < variantCount(member); ++v) {
        const char *type = member->typeNames[v];
        for (int k = 0; k < member->kernelCount; ++k) {
            const ArithKernel *kernel = &member->kernels[k];
            cl_ulong start = 0, end = 0;
            cl_int status = eventTimes(entry, step, test->events[v][k], &start, &end);
            if (status != CL_SUCCESS)
                return status;
            earliest = start < earliest ? start : earliest;
            latest = end > latest ? end : latest;
            double seconds = (double)(end - start) / 1e9;
            /* The product is taken in 64 bits because it outgrows 32: float16 Add counts 65536 *
               16 * 39206 = 41110470656 operations. The table's figure is per component and
               work-item, hence the width factor. */
            unsigned long long operations = (unsigned long long)test->global *
                                            (unsigned long long)member->widths[v] *
                                            kernel->operations;
            double rate = (double)operations / seconds / 1e9;
            LogMessage("---------------\n");
            if (floatRows)
                LogMessage("%s:\n", kernel->display);
            else
                LogMessage("%s %s:\n", type, kernel->display);
            LogMessage("---------------\n");
            /* A missing rate name marks the half row, which has its own report format and logs no
               metric line. */
            if (!member->rateName) {
                if ((status = reportHalf(entry, step, test, v, k, seconds, operations)) !=
                    CL_SUCCESS)
                    return status;
                continue;
            }
            LogMessage("%s: Time                      %fs\n", step, seconds);
            LogMessage("%s: Iterations                %d\n", step, member->iterations);
            LogMessage("%s: Instances                 %zu\n", step, test->global);
            LogMessage(member->countLine, step, operations);
            if (strcmp(member->countName, "GIOp") == 0) {
                LogMessage("%s: GIOp                     %f\n", step, (double)operations / 1e9);
                LogMessage("%s: GIOP/S                   %f\n", step, rate);
            } else if (floatRows) {
                LogMessage("%s: GFlop                     %f\n", step, (double)operations / 1e9);
                LogMessage("%s: GFLOP/S                   %f\n", step, rate);
            } else {
                LogMessage("%s: GFLOP                     %f\n", step, (double)operations / 1e9);
                LogMessage("%s: GFLOP/S                   %f\n", step, rate);
            }
            if (floatRows)
                LogMetric("%s,%s%s,%f,%s\n", step, kernel->display, suffixes[test->mode], rate,
                          member->unit);
            else
                LogMetric("%s,%s%s,%f,%s\n", step, type, kernel->display, rate, member->unit);
        }
        if (!floatRows)
            LogMessage("\n");
    }
    /* The span from the first start to the last end shows overlap that the single times hide:
       kernels running from 0 to 4 ms and from 1 to 5 ms each report 4 ms, but the total is 5 ms. */
    if (floatRows) {
        LogMessage("---------------\n");
        LogMessage("%s: All tests time                      %fs\n", step,
                   (double)(latest - earliest) / 1e9);
        LogMessage("---------------\n");
    }
    return CL_SUCCESS;
}

/* Prints i for integer kinds and r otherwise; the unused one is ignored. Nine significant digits
   are enough to tell any two different floats apart. */
static void formatComponent(char *text, size_t size, const ArithExpected *expected, int64_t i,
                            double r)
{
    if (expected->kind == ARITH_VALUE_INT)
        snprintf(text, size, "%lld", (long long)i);
    else
        snprintf(text, size, "%.9g", r);
}

/* Reads back every kernel's element and compares it with the host's; 1 when all match. */
static cl_int checkResults(UnitTestEntry *entry, const char *step, ArithTest *test, int *wrong)
{
    const ArithMember *member = test->member;
    for (int v = 0; v < variantCount(member); ++v) {
        for (int k = 0; k < member->kernelCount; ++k) {
            const ArithKernel *kernel = &member->kernels[k];
            const ArithExpected *expected = &test->expected[v][k];
            /* A kernel without a host result counts as a failure, so it cannot pass unchecked. */
            if (test->unknown[v][k]) {
                LogMessage("%s: Verification failure: no host result for %s %s.\n", step,
                           member->typeNames[v], kernel->display);
                *wrong = 1;
                continue;
            }
            unsigned char element[HOST_BYTES];
            CL_TRY(entry, step, clEnqueueReadBuffer,
                   (test->queue, test->outputs[v][k], CL_TRUE, 0, ArithElementBytes(expected),
                    element, 0, NULL, NULL));
            for (int c = 0; c < expected->width; ++c) {
                if (ArithComponentMatches(expected, element, c))
                    continue;
                char want[48], seen[48];
                formatComponent(want, sizeof want, expected, expected->ints[c],
                                expected->reals[c]);
                /* Only the reader that suits the kind is called; the other argument is a
                   placeholder that formatComponent ignores. */
                formatComponent(seen, sizeof seen, expected,
                                expected->kind == ARITH_VALUE_INT
                                    ? ArithDeviceInt(expected, element, c)
                                    : 0,
                                expected->kind == ARITH_VALUE_INT
                                    ? 0.0
                                    : ArithDeviceReal(expected, element, c));
                LogMessage("%s: Verification failure: %s %s (%s) component %d, expected %s "
                           "got %s.\n",
                           step, member->typeNames[v], kernel->display, kernel->function, c,
                           want, seen);
                *wrong = 1;
                /* One wrong component is logged per kernel, then the loop moves on to the next
                   kernel, so a single run shows every kernel that went wrong. */
                break;
            }
        }
    }
    /* Success here means the reads worked. Mismatches are reported through *wrong, not through the
       returned status. */
    return CL_SUCCESS;
}

/* Reports the times first and compares results only if that succeeded, then releases the record in
   every case. An OpenCL error keeps its own code; a mismatch becomes CL_INVALID_VALUE. The failure
   message is set after the release because releaseTest clears the entry's state. */
cl_int ArithVerify(UnitTestEntry *entry)
{
    ArithTest *test = GetStateRecord(entry);
    char step[32];
    snprintf(step, sizeof step, "Verify_%s", test->member->stepPrefix);
    int wrong = 0;
    cl_int status = reportKernels(entry, step, test);
    if (status == CL_SUCCESS)
        status = checkResults(entry, step, test, &wrong);
    releaseTest(entry, test);
    if (status == CL_SUCCESS && wrong) {
        SetFailureMessage(entry, "Verification failure");
        status = CL_INVALID_VALUE;
    }
    return status;
}
