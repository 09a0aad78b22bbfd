/* "atomics": global and local atomic_add, atomic_and and atomic_xchg, each checked. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "atomics.h"
#include "steps.h"

/* Checks atomic operations through six kicks, a global and a local one for add, and and xchg.
   Init_Atomics opens the device and makes two buffers of N words, N being the device's largest
   work-group size; VerifyAtomicsWith allocates the host arrays, lets runKicks do the work and
   releases everything whatever the outcome. Each kick sets its input, runs one kernel, reads words
   back into result and checks them. The kicks share one AtomicsTest record, so they must run in
   sequence: the program and kernel slots hold one object at a time. */
#define SOURCE_BYTES 1024
#define AND_GROUP 32

/* Numbered conversions let two arguments fill four places: the operation name and N each appear in
   both kernels. Both return the word as it was before the addition, which is what checkAdds relies
   on. */
static const char addTemplate[] =
    "__kernel __attribute__((reqd_work_group_size(%2$zu, 1, 1)))\n"
    "void GlobalAtomicTest(__global int* in, __global int* out)\n{\n"
    "\tout[get_global_id(0)] = atomic_%1$s(in, 2);\n}\n"
    "__kernel __attribute__((reqd_work_group_size(%2$zu, 1, 1)))\n"
    "void LocalAtomicTest(__global int* in, __global int* out)\n{\n"
    "\t__local int value;\n"
    "\tif (get_local_id(0) == 0)\n\t\tvalue = 0;\n"
    "\tbarrier(CLK_LOCAL_MEM_FENCE);\n"
    "\tout[get_global_id(0)] = atomic_%1$s(&value, 2);\n}\n";

/* Item i of a group clears bit i, so 32 items clear a whole word between them whatever their
   order. The global kernel gives each group its own word of in; the local one stores the inverted
   word, so success reads as all ones. */
static const char andSource[] =
    "__kernel __attribute__((reqd_work_group_size(32, 1, 1)))\n"
    "void GlobalAtomicTest(__global int* in)\n{\n"
    "\tatomic_and(in + get_group_id(0), ~(1 << get_local_id(0)));\n}\n"
    "__kernel __attribute__((reqd_work_group_size(32, 1, 1)))\n"
    "void LocalAtomicTest(__global int* in, __global int* out)\n{\n"
    "\t__local int value;\n"
    "\tif (get_local_id(0) == 0)\n\t\tvalue = 0xFFFFFFFF;\n"
    "\tbarrier(CLK_LOCAL_MEM_FENCE);\n"
    "\tatomic_and(&value, ~(1 << get_local_id(0)));\n"
    "\tbarrier(CLK_LOCAL_MEM_FENCE);\n"
    "\tif (get_local_id(0) == 0)\n\t\tout[get_group_id(0)] = ~value;\n}\n";

/* Each exchange leaves the item's id and returns what the item before it left. The barrier keeps
   the initial store ahead of the exchanges. */
static const char xchgTemplate[] =
    "__kernel __attribute__((reqd_work_group_size(%1$zu, 1, 1)))\n"
    "void GlobalAtomicTest(__global int* in, __global int* out)\n{\n"
    "\tout[get_global_id(0)] = atomic_xchg(in, (int)get_global_id(0));\n}\n"
    "__kernel __attribute__((reqd_work_group_size(%1$zu, 1, 1)))\n"
    "void LocalAtomicTest(__global int* in, __global int* out)\n{\n"
    "\t__local int value;\n"
    "\tvalue = 0xFFFFFFFF;\n"
    "\tbarrier(CLK_LOCAL_MEM_FENCE);\n"
    "\tout[get_global_id(0)] = atomic_xchg(&value, (int)get_local_id(0));\n}\n";

const AtomicsSources AtomicsDefaultSources = {addTemplate, andSource, xchgTemplate};

typedef struct {
    cl_context context;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    cl_mem input, output;
    /* What the kicks hold between steps. */
    cl_program program;
    cl_kernel kernel;
    /* N serves as the number of words per buffer, as the global size of every kick and as the
       local size for add and xchg. */
    size_t n;
    cl_uint *zeros, *result;
    cl_uint *unwritten; /* what the output holds before each kick: no kernel returns it */
} AtomicsTest;

/* Both checks tell this word from a real result as long as N is small enough: checkExchanges
   rejects it as an id not below N, and for checkAdds its half, 0x2D2D2D2D, must also be N or more. */
#define UNWRITTEN_WORD 0x5A5A5A5Au

/* Indexed by the running kick number, so the order must follow the order of the kicks in runKicks.
   Each text is a format that takes that number. */
static const char *const kickNames[6] = {
    "Kick %u: Running global atomic_add...\n", "Kick %u: Running local atomic_add...\n",
    "Kick %u: Running global atomic_and...\n", "Kick %u: Running local atomic_and...\n",
    "Kick %u: Running global atomic_xhg...\n", "Kick %u: Running local atomic_xchg...\n"};

cl_int Init_Atomics(UnitTestEntry *entry)
{
    static const char step[] = "Init_Atomics";
    cl_int status;
    AtomicsTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    status = OpenDefaultPlatformQueue(entry, step, &test->platform, &test->device, &test->context,
                                      &test->queue);
    if (status != CL_SUCCESS)
        return status;
    CL_TRY(entry, step, clGetDeviceInfo,
           (test->device, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof test->n, &test->n, NULL));
    status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_READ_WRITE, test->n * 4, NULL,
                                 &test->input);
    if (status != CL_SUCCESS)
        return status;
    /* The write-only flag binds kernels, not the host, which still fills and reads this buffer
       through the queue. */
    return CreateCheckedBuffer(entry, step, test->context, CL_MEM_WRITE_ONLY, test->n * 4, NULL,
                               &test->output);
}

/* Overwrites test->program, so the program before it has to be released first. createName is only
   the label reported when creation fails. */
static cl_int buildProgram(UnitTestEntry *entry, AtomicsTest *test, const char *text,
                           const char *createName)
{
    static const char step[] = "Verify_Atomics";
    cl_int status;
    test->program = clCreateProgramWithSource(test->context, 1, &text, NULL, &status);
    CL_TRY_STATUS(entry, step, createName, status);
    CL_TRY(entry, step, clBuildProgram, (test->program, 0, NULL, NULL, NULL, NULL));
    return CL_SUCCESS;
}

static void releaseProgram(AtomicsTest *test)
{
    if (test->program)
        clReleaseProgram(test->program);
    /* A cleared handle keeps the final cleanup from releasing the same program twice. */
    test->program = NULL;
}

/* Runs one kernel of the current program with the given arguments and sizes. */
static cl_int runKernel(UnitTestEntry *entry, AtomicsTest *test, const char *name, int withOutput,
                        size_t local)
{
    static const char step[] = "Verify_Atomics";
    cl_int status;
    /* The kernel is kept in the record, not in a local variable, so that VerifyAtomicsWith can
       still release it when a later call here fails. */
    test->kernel = clCreateKernel(test->program, name, &status);
    CL_TRY_STATUS(entry, step, "clCreateKernel", status);
    CL_TRY(entry, step, clSetKernelArg, (test->kernel, 0, sizeof(cl_mem), &test->input));
    /* The global and kernel has a single parameter, so setting argument 1 on it would be an error. */
    if (withOutput)
        CL_TRY(entry, step, clSetKernelArg, (test->kernel, 1, sizeof(cl_mem), &test->output));
    /* local must equal the size in the kernel's reqd_work_group_size attribute, N or 32, or the
       enqueue is refused. With N = 256 and local = 32 there are 8 groups. */
    CL_TRY(entry, step, clEnqueueNDRangeKernel,
           (test->queue, test->kernel, 1, NULL, &test->n, &local, 0, NULL, NULL));
    clReleaseKernel(test->kernel);
    test->kernel = NULL;
    return CL_SUCCESS;
}

/* The write does not block, so data must stay unchanged until the queue has carried it out.
   Callers therefore pass a static word or arrays that outlive runKicks, not short-lived locals. */
static cl_int writeInput(UnitTestEntry *entry, AtomicsTest *test, cl_mem buffer,
                         const void *data, size_t bytes)
{
    CL_TRY(entry, "Verify_Atomics", clEnqueueWriteBuffer,
           (test->queue, buffer, CL_FALSE, 0, bytes, data, 0, NULL, NULL));
    return CL_SUCCESS;
}

/* The read blocks, so result is ready to be checked on return. It overwrites what the kick before
   left there. */
static cl_int readBack(UnitTestEntry *entry, AtomicsTest *test, cl_mem buffer, size_t bytes)
{
    CL_TRY(entry, "Verify_Atomics", clEnqueueReadBuffer,
           (test->queue, buffer, CL_TRUE, 0, bytes, test->result, 0, NULL, NULL));
    return CL_SUCCESS;
}

/* Every 2v for v below N occurs in the result. */
static cl_int checkAdds(AtomicsTest *test, char *seen)
{
    memset(seen, 0, test->n);
    /* N additions of 2 starting from 0 return 0, 2, up to 2(N-1) in some order. With N = 4 the
       words 4, 0, 6, 2 mark seen[2], seen[0], seen[3] and seen[1]. An odd or too large word marks
       nothing, and as there are only N words, a duplicate also leaves a gap. */
    for (size_t i = 0; i < test->n; ++i)
        if (test->result[i] % 2 == 0 && test->result[i] / 2 < test->n)
            seen[test->result[i] / 2] = 1;
    /* v is half of the word looked for: a logged 3 means that no item got 6. */
    for (size_t v = 0; v < test->n; ++v) {
        if (!seen[v]) {
            LogMessage("%s: Verification failure: Value %d is not in output buffer.\n",
                       "Verify_Atomics", (int)v);
            return CL_INVALID_VALUE;
        }
    }
    return CL_SUCCESS;
}

/*
 * No v below N occurs twice in the result, and every word is what an exchange returns:
 * the initial all-ones word or an id below N.
 */
static cl_int checkExchanges(AtomicsTest *test, char *seen)
{
    memset(seen, 0, test->n);
    for (size_t i = 0; i < test->n; ++i) {
        cl_uint v = test->result[i];
        /* The first exchange gets the initial word back, which is not an id. The last id exchanged
           stays in memory and is returned to nobody, so a missing id is no error here. */
        if (v == 0xFFFFFFFFu)
            continue;
        /* This test must come before seen[v], which has only N entries. */
        if (v >= test->n) {
            LogMessage("%s: Verification failure: Value %d at %d was never exchanged.\n",
                       "Verify_Atomics", (int)v, (int)i);
            return CL_INVALID_VALUE;
        }
        if (seen[v]) {
            LogMessage("%s: Verification failure: Duplicate value %d found.\n", "Verify_Atomics",
                       (int)v);
            return CL_INVALID_VALUE;
        }
        seen[v] = 1;
    }
    return CL_SUCCESS;
}

static cl_int checkWord(cl_uint got, cl_uint expected, int at)
{
    if (got == expected)
        return CL_SUCCESS;
    LogMessage("%s: Verification failure: Got %d but expected %d at %d.\n", "Verify_Atomics",
               (int)got, (int)expected, at);
    return CL_INVALID_VALUE;
}

/* Evaluates the call once and leaves the enclosing function on the first failure. The loop wrapper
   makes it a single statement, usable after an unbraced if. */
#define TRY(call)                                                                         \
    do {                                                                                  \
        cl_int kick_status_ = (call);                                                     \
        if (kick_status_ != CL_SUCCESS)                                                   \
            return kick_status_;                                                          \
    } while (0)

/* The common shape of checkAdds and checkExchanges; seen is scratch space of N bytes that each
   check clears for itself. */
typedef cl_int (*CheckKick)(AtomicsTest *test, char *seen);

/*
 * Two kicks of one program built from text: its global kernel, then its local one, each
 * on input set from the given bytes and checked on the output.
 */
static cl_int runGlobalThenLocal(UnitTestEntry *entry, AtomicsTest *test, const char *text,
                                 const void *input, size_t inputBytes, CheckKick check,
                                 unsigned *kick, char *seen)
{
    const size_t bytes = test->n * 4;
    for (int local = 0; local < 2; ++local) {
        printf(kickNames[*kick], *kick);
        ++*kick;
        TRY(writeInput(entry, test, test->input, input, inputBytes));
        /* An output left from the kick before must not pass for this one. */
        TRY(writeInput(entry, test, test->output, test->unwritten, bytes));
        /* One source holds both kernels, so it is built on the first pass and used again on the
           second. */
        if (!local)
            TRY(buildProgram(entry, test, text, "clCreateProgramWithSource"));
        /* A local size of N puts all items in one group. They then share one local variable just
           as they share word 0 of the global input, and the same check fits both passes. */
        TRY(runKernel(entry, test, local ? "LocalAtomicTest" : "GlobalAtomicTest", 1, test->n));
        TRY(readBack(entry, test, test->output, bytes));
        TRY(check(test, seen));
    }
    releaseProgram(test);
    return CL_SUCCESS;
}

static cl_int runKicks(UnitTestEntry *entry, AtomicsTest *test, const AtomicsSources *sources,
                       char *seen)
{
    /* Static, because writeInput may still be reading it after returning. */
    static const cl_uint allOnes = 0xFFFFFFFFu;
    const size_t bytes = test->n * 4;
    char text[SOURCE_BYTES];
    unsigned kick = 0;

    snprintf(text, sizeof text, sources->addTemplate, "add", test->n);
    TRY(runGlobalThenLocal(entry, test, text, test->zeros, bytes, checkAdds, &kick, seen));

    /* Global and: each group clears its 32 bits of one word, so word 0 ends at 0. */
    printf(kickNames[kick], kick);
    ++kick;
    /* Only word 0 is set and later checked, since the first group alone determines it. Further
       groups work on the words after it. */
    TRY(writeInput(entry, test, test->input, &allOnes, 4));
    snprintf(text, sizeof text, "%s", sources->andSource);
    /* This program stays current for the next kick too, whose kernel is in the same source. */
    TRY(buildProgram(entry, test, text, "clCreateProgramFromSource"));
    TRY(runKernel(entry, test, "GlobalAtomicTest", 0, AND_GROUP));
    TRY(readBack(entry, test, test->input, 4));
    TRY(checkWord(test->result[0], 0, 0));

    /* Local and: every group's word ends with all 32 bits cleared, stored inverted. */
    printf(kickNames[kick], kick);
    ++kick;
    TRY(writeInput(entry, test, test->input, test->zeros, bytes));
    /* Zeros can stand for unwritten output here, because a correct group stores all ones. */
    TRY(writeInput(entry, test, test->output, test->zeros, bytes));
    TRY(runKernel(entry, test, "LocalAtomicTest", 1, AND_GROUP));
    TRY(readBack(entry, test, test->output, bytes));
    /* Each group writes one word, so only the first N / 32 are compared: words 0 to 7 for N = 256. */
    for (size_t g = 0; g < test->n / AND_GROUP; ++g)
        TRY(checkWord(test->result[g], 0xFFFFFFFFu, (int)g));
    releaseProgram(test);

    snprintf(text, sizeof text, sources->xchgTemplate, test->n);
    /* Four bytes of input suffice, as the global kernel exchanges word 0 only and the local one
       does not read its input. */
    TRY(runGlobalThenLocal(entry, test, text, &allOnes, 4, checkExchanges, &kick, seen));
    CL_TRY(entry, "Verify_Atomics", clFinish, (test->queue));
    return CL_SUCCESS;
}

/* The work-group size N that Init_Atomics read sizes every buffer. */
cl_int VerifyAtomicsWith(UnitTestEntry *entry, const AtomicsSources *sources)
{
    AtomicsTest *test = GetStateRecord(entry);
    test->zeros = calloc(test->n, 4);
    test->result = malloc(test->n * 4);
    test->unwritten = malloc(test->n * 4);
    char *seen = malloc(test->n);
    if (test->unwritten)
        for (size_t i = 0; i < test->n; ++i)
            test->unwritten[i] = UNWRITTEN_WORD;
    /* A failed allocation skips the kicks but takes the same way out, so the buffers, queue and
       context are still released; free accepts the null pointers. */
    cl_int status = test->zeros && test->result && test->unwritten && seen
                        ? runKicks(entry, test, sources, seen)
                        : CL_OUT_OF_RESOURCES;
    fflush(stdout);
    clReleaseMemObject(test->input);
    clReleaseMemObject(test->output);
    /* The kernel and program slots still hold something only if a kick stopped partway; successful
       kicks have emptied them. */
    ReleaseOpenCL(test->kernel, test->queue, test->program, test->context);
    free(seen);
    free(test->zeros);
    free(test->result);
    free(test->unwritten);
    free(test);
    ClearState(entry);
    return status;
}

cl_int Verify_Atomics(UnitTestEntry *entry)
{
    return VerifyAtomicsWith(entry, &AtomicsDefaultSources);
}
