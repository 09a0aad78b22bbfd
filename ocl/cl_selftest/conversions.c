/*
 * "conversions": 78 saturating and rounding conversions, each checked on the device
 * against results the host computed in the same rounding mode.
 */
#include <fenv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "conversion_expect.h"
#include "row_variants.h"
#include "steps.h"

/* Generates a small OpenCL kernel for each conversion, runs it on 128 elements and lets the kernel
   itself compare the device's result with the host's reference. Init_Conversions opens the queue
   and creates the three buffers, which the verify step then reuses for one conversion after
   another. The group functions fill the host arrays inputs and expected, describe the conversion
   in a Conversion record and pass it to runConversion, which uploads the arrays, runs the kernel
   and checks the output words. References for conversions that round depend on the thread's
   rounding mode, so runAll sets the mode before it calls a group. The verify step also releases
   everything, so it can run once per initialisation. */
#define ELEMENTS 128
/* Room for 128 elements of the widest type, 4 bytes each. Narrower types use the front of the same
   buffers: 128 shorts fill 256 bytes and 128 chars fill 128. */
#define ARRAY_BYTES 512
/* Must hold the longest expanded kernel text and its terminator. snprintf cuts off what does not
   fit, so a longer template needs a larger value here. */
#define SOURCE_BYTES 512

static const char scalarSource[] =
    "__kernel void ConversionTest(__global %s* in, __global unsigned int* out, "
    "__global %s* ref)\n{\n"
    "\tint i = get_global_id(0);\n"
    "\t%s conv = %s(in[i]);\n"
    "\tout[i] = conv == ref[i] ? 0xFFFFFFFF : 0;\n}\n";

/* Vector comparisons give vectors of the element's width: compared lane by lane. */
static const char vectorSource[] =
    "__kernel void ConversionTest(__global %s* in, __global unsigned int* out, "
    "__global %s* ref)\n{\n"
    "\tint vecSize = %u;\n"
    "\tint i = get_global_id(0);\n"
    "\t%s conv = %s(in[i]);\n"
    "\tout[i * vecSize + 0] = conv.s0 == ref[i].s0 ? 0xFFFFFFFF : 0;\n"
    "\tout[i * vecSize + 1] = conv.s1 == ref[i].s1 ? 0xFFFFFFFF : 0;\n"
    "\tout[i * vecSize + 2] = conv.s2 == ref[i].s2 ? 0xFFFFFFFF : 0;\n"
    "\tout[i * vecSize + 3] = conv.s3 == ref[i].s3 ? 0xFFFFFFFF : 0;\n}\n";

/* Indexed by ConvertTarget, so the order must follow the enum. The strings are OpenCL C type
   names: they go into the kernel text and also tell formatElement how to read an element. */
static const char *const targetNames[CONVERT_TARGETS] = {"uint",  "int",   "ushort",
                                                         "short", "uchar", "char"};
/* Element width per target, in enum order as well. It sets how storeExpected packs the references
   and how many bytes of them are uploaded. */
static const size_t targetBytes[CONVERT_TARGETS] = {4, 4, 2, 2, 1, 1};

typedef struct {
    cl_context context;
    cl_device_id device;
    cl_platform_id platform;
    cl_command_queue queue;
    /* The kernel reads input and reference and writes output, one 32-bit word per converted
       element or lane. */
    cl_mem input, reference, output;
    /* Numbers the progress lines across the whole run, not per group. */
    cl_uint kicks;
    const char *scalarSource; /* the kernel template of the scalar conversions */
    /* Host arrays of ARRAY_BYTES each, read and written as whatever element type the current
       conversion uses. */
    void *inputs, *expected;
    cl_uint *results;
} ConversionsTest;

/* Prepares what the verify step needs and leaves it in the entry's state record, where
   GetStateRecord finds it later. Programs and kernels are not made here, because their text
   differs for each conversion. */
cl_int Init_Conversions(UnitTestEntry *entry)
{
    static const char step[] = "Init_Conversions";
    cl_int status;
    ConversionsTest *test = NewStateRecord(entry, sizeof *test);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    status = OpenDefaultPlatformQueue(entry, step, &test->platform, &test->device, &test->context,
                                      &test->queue);
    if (status != CL_SUCCESS)
        return status;
    /* The access flags describe what the kernel may do. The host still fills the output buffer
       before a run and reads it afterwards. */
    if ((status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_READ_ONLY, ARRAY_BYTES,
                                      NULL, &test->input)) != CL_SUCCESS ||
        (status = CreateCheckedBuffer(entry, step, test->context, CL_MEM_WRITE_ONLY, ARRAY_BYTES,
                                      NULL, &test->output)) != CL_SUCCESS)
        return status;
    return CreateCheckedBuffer(entry, step, test->context, CL_MEM_READ_ONLY, ARRAY_BYTES, NULL,
                               &test->reference);
}

/* Writes the kernel text for one conversion, builds it and runs it over the buffers. The caller
   must have queued the buffer contents already. The first failing call decides the returned
   status, and the program and kernel last no longer than this call. */
cl_int RunConversionKernel(UnitTestEntry *entry, const char *source, const char *destination,
                           const char *function, unsigned vectorSize)
{
    static const char step[] = "RunConversionKernel";
    ConversionsTest *test = GetStateRecord(entry);
    char text[SOURCE_BYTES];
    memset(text, 0, sizeof text);
    /* The scalar template takes four strings: source type, destination type twice, then the
       function. With float, uint, uint and convert_uint_sat_rtz the kernel's line becomes "uint
       conv = convert_uint_sat_rtz(in[i]);". A template supplied by the caller must keep that
       order. The vector template has the lane count as an extra argument after the first
       destination. */
    if (vectorSize == 1)
        snprintf(text, sizeof text, test->scalarSource ? test->scalarSource : scalarSource, source,
                 destination, destination, function);
    else
        snprintf(text, sizeof text, vectorSource, source, destination, vectorSize, destination,
                 function);
    const char *sources[1] = {text};
    cl_int status;
    cl_kernel kernel = NULL;
    cl_program program = clCreateProgramWithSource(test->context, 1, sources, NULL, &status);
    CL_TRY_STATUS(entry, step, "clCreateProgramWithSource", status);
    /* Without a callback the build is finished when the call returns, so its status and log can be
       used straight away. */
    status = clBuildProgram(program, 0, NULL, NULL, NULL, NULL);
    if (status != CL_SUCCESS) {
        /* Starts as NULL so that the message below can fall back to an empty text and free stays
           harmless when no log was stored. */
        char *log = NULL;
        ReadBuildLog(program, test->device, &log);
        printf("Failed to build test %s\nBuild log:\n%s\n*****\n", function, log ? log : "");
        free(log);
        ReportCallFailure(entry->name, step, __LINE__, "clBuildProgram", status);
        clReleaseProgram(program);
        return status;
    }
    /* Each work-item converts vectorSize elements, so 128 scalar items or 32 float4 items cover
       the array. The last float4 item, 31, writes words 124 to 127. */
    const size_t global = ELEMENTS / vectorSize, local = 1;
    /* The chain stops at the first failure and leaves that call's code in status. Arguments 0, 1
       and 2 are input, output and reference, in the order of both templates. The closing clFinish
       also completes the uploads runConversion queued without waiting, so the host arrays may be
       refilled after a successful run. */
    kernel = clCreateKernel(program, "ConversionTest", &status);
    if (!CL_FAILED(entry, step, "clCreateKernel", status) &&
        !CL_FAILED(entry, step, "clSetKernelArg",
                   (status = clSetKernelArg(kernel, 0, sizeof(cl_mem), &test->input))) &&
        !CL_FAILED(entry, step, "clSetKernelArg",
                   (status = clSetKernelArg(kernel, 1, sizeof(cl_mem), &test->output))) &&
        !CL_FAILED(entry, step, "clSetKernelArg",
                   (status = clSetKernelArg(kernel, 2, sizeof(cl_mem), &test->reference))) &&
        !CL_FAILED(entry, step, "clEnqueueNDRangeKernel",
                   (status = clEnqueueNDRangeKernel(test->queue, kernel, 1, NULL, &global, &local,
                                                    0, NULL, NULL))))
        CL_FAILED(entry, step, "clFinish", (status = clFinish(test->queue)));
    /* clCreateKernel gives NULL when it fails, and then there is no kernel to release. */
    if (kernel)
        clReleaseKernel(kernel);
    clReleaseProgram(program);
    return status;
}

/* One conversion: inputs and expected results to the device, the kernel, the check. */
typedef struct {
    const char *testName;
    /* Type names and conversion function exactly as they appear in the kernel text. */
    const char *source, *destination, *function;
    /* 1 selects the scalar template, 4 the vector one. */
    unsigned vectorSize;
    /* Size of the references in the destination type, for example 256 for 128 ushorts. */
    size_t expectedBytes;
    const char *kickFormat; /* with the kick counter and the function name */
} Conversion;

/* Element i of a host array of the named type, as text. */
static void formatElement(char *text, size_t size, const char *type, const void *array, int i)
{
    /* Comparing prefixes lets float4 and uint4 print as their element type, with i counting lanes.
       Nine significant digits are enough to tell any two floats apart. A name that matches no
       branch is printed as a signed char. */
    if (strncmp(type, "float", 5) == 0)
        snprintf(text, size, "%.9g", ((const float *)array)[i]);
    else if (strncmp(type, "uint", 4) == 0)
        snprintf(text, size, "%u", ((const uint32_t *)array)[i]);
    else if (strncmp(type, "int", 3) == 0)
        snprintf(text, size, "%d", ((const int32_t *)array)[i]);
    else if (strncmp(type, "ushort", 6) == 0)
        snprintf(text, size, "%u", ((const uint16_t *)array)[i]);
    else if (strncmp(type, "short", 5) == 0)
        snprintf(text, size, "%d", ((const int16_t *)array)[i]);
    else if (strncmp(type, "uchar", 5) == 0)
        snprintf(text, size, "%u", ((const uint8_t *)array)[i]);
    else
        snprintf(text, size, "%d", ((const int8_t *)array)[i]);
}

/* Neither 0xFFFFFFFF nor 0: what the output holds until the kernel writes it. */
#define UNWRITTEN_WORD 0x5A5A5A5Au

/* Expects inputs and expected to be filled. It resets the output, uploads both arrays, runs the
   kernel and reads the words back. The first word that is not 0xFFFFFFFF ends the check with
   CL_INVALID_VALUE, after logging the input and the reference behind it. */
static cl_int runConversion(UnitTestEntry *entry, const Conversion *c)
{
    ConversionsTest *test = GetStateRecord(entry);
    static const cl_uint unwritten = UNWRITTEN_WORD;
    /* A kick whose kernel never runs must not pass on the result of the kick before. */
    CL_TRY(entry, c->testName, clEnqueueFillBuffer,
           (test->queue, test->output, &unwritten, sizeof unwritten, 0, ARRAY_BYTES, 0, NULL,
            NULL));
    /* The uploads do not wait, so the host arrays must stay unchanged until the clFinish in
       RunConversionKernel. The whole input array is sent even when the source type fills just part
       of it. */
    CL_TRY(entry, c->testName, clEnqueueWriteBuffer,
           (test->queue, test->input, CL_FALSE, 0, ARRAY_BYTES, test->inputs, 0, NULL, NULL));
    CL_TRY(entry, c->testName, clEnqueueWriteBuffer,
           (test->queue, test->reference, CL_FALSE, 0, c->expectedBytes, test->expected, 0, NULL,
            NULL));
    /* A format with the counter alone is fine too: printf ignores the surplus function argument. */
    printf(c->kickFormat, test->kicks, c->function);
    /* Puts the line out before the build and the run, so a hang or crash there can be matched to
       its conversion. */
    fflush(stdout);
    cl_int status = RunConversionKernel(entry, c->source, c->destination, c->function,
                                        c->vectorSize);
    /* Counted before the status is looked at, so a failed kick uses up its number as well. */
    ++test->kicks;
    CL_TRY_STATUS(entry, c->testName, "RunConversionsKernel", status);
    CL_TRY(entry, c->testName, clEnqueueReadBuffer,
           (test->queue, test->output, CL_TRUE, 0, ARRAY_BYTES, test->results, 0, NULL, NULL));
    /* The count is the same for scalars and vectors, since 32 items of four lanes also write 128
       words. A wrong lane shows as 0, an untouched one as UNWRITTEN_WORD. */
    for (int i = 0; i < ELEMENTS; ++i) {
        if (test->results[i] != 0xFFFFFFFFu) {
            LogMessage("%s: Verification failure at %d, expected %08x got %08x.\n", c->testName, i,
                       0xFFFFFFFFu, test->results[i]);
            char input[32], expected[32];
            formatElement(input, sizeof input, c->source, test->inputs, i);
            formatElement(expected, sizeof expected, c->destination, test->expected, i);
            LogMessage("%s: %s(%s) must give %s%s.\n", c->testName, c->function, input, expected,
                       test->results[i] == UNWRITTEN_WORD ? "; the kernel wrote nothing" : "");
            return CL_INVALID_VALUE;
        }
    }
    return CL_SUCCESS;
}

static void storeExpected(void *expected, int i, ConvertTarget target, int64_t value)
{
    /* The casts keep the low bytes, which are the same for signed and unsigned targets of one
       width: -128 for char is stored as 0x80 and read back as -128. */
    switch (targetBytes[target]) {
    case 4:
        ((uint32_t *)expected)[i] = (uint32_t)value;
        break;
    case 2:
        ((uint16_t *)expected)[i] = (uint16_t)value;
        break;
    default:
        ((uint8_t *)expected)[i] = (uint8_t)value;
        break;
    }
}

/*
 * Sets A, B and C: rand() shifted right by 0, 15 or 23, with a random sign. Every even
 * element is kept below 2^22 and gets a fraction of a quarter, a half or three quarters,
 * so that the four rounding modes give different results from the first element on.
 */
static void drawFloats(float *inputs, int shift)
{
    /* With a 31-bit rand(), a shift of at least 9 leaves 22 bits. Two more for the quarters make
       24, which a float holds exactly, so the fraction survives. For 10.5 the modes rtz, rte, rtp
       and rtn give 10, 10, 11 and 10; for -10.5 they give -10, -10, -10 and -11. */
    for (int i = 0; i < ELEMENTS; ++i) {
        float v;
        if (i % 2 == 0)
            v = (float)(rand() >> (shift < 9 ? 9 : shift)) + (float)(rand() % 3 + 1) * 0.25f;
        else
            v = (float)(rand() >> shift);
        inputs[i] = (rand() & 1) ? -v : v;
    }
}

/* A float4 array is the same 128 floats in a row, so vector changes the type names and the work
   size but neither the inputs nor the references. */
static cl_int floatToTargets(UnitTestEntry *entry, const char *testName, const char *mode,
                             int vector)
{
    ConversionsTest *test = GetStateRecord(entry);
    float *inputs = test->inputs;
    for (int t = 0; t < CONVERT_TARGETS; ++t) {
        /* A signed target reuses the inputs drawn for the unsigned target of its width. With a
           31-bit rand(), shift 15 gives whole parts up to 65535 and shift 23 up to 255, so the
           signed target is driven past its upper limit and the negative values past the unsigned
           lower one. */
        if (t % 2 == 0)
            drawFloats(inputs, t == 0 ? 0 : t == 2 ? 15 : 23);
        for (int i = 0; i < ELEMENTS; ++i)
            storeExpected(test->expected, i, (ConvertTarget)t,
                          ExpectedFromFloat((ConvertTarget)t, inputs[i]));
        /* The longest names are ushort4, which fills destination including its terminator, and
           convert_ushort4_sat_rtz with 23 characters. */
        char destination[8], function[32], kick[64];
        snprintf(destination, sizeof destination, "%s%s", targetNames[t], vector ? "4" : "");
        snprintf(function, sizeof function, "convert_%s_sat_%s", destination, mode);
        /* The doubled percent signs come out as %u and %s, which runConversion fills in when it
           prints. */
        snprintf(kick, sizeof kick, "Kick %%u: Running %s -> %s (%%s)...\n",
                 vector ? "float4" : "float", destination);
        Conversion c = {testName, vector ? "float4" : "float", destination, function,
                        vector ? 4u : 1u, ELEMENTS * targetBytes[t], kick};
        cl_int status = runConversion(entry, &c);
        if (status != CL_SUCCESS)
            return status;
    }
    return CL_SUCCESS;
}

/* The suffix goes into the name of the device function and nothing else. The references follow
   fesetround, so the caller must have set the matching mode first. */
cl_int TestConvertFloatToX(UnitTestEntry *entry, const char *mode)
{
    return floatToTargets(entry, "TestConvertFloatToX", mode, 0);
}

cl_int TestConvertVectorFloatToX(UnitTestEntry *entry, const char *mode)
{
    return floatToTargets(entry, "TestConvertVectorFloatToX", mode, 1);
}

/* Element i of the input bytes read as the target's integer type. */
static int64_t readAs(const void *inputs, ConvertTarget target, int i)
{
    /* The device reads the same bytes through a pointer of this type, so element 5 of a ushort
       kick is bytes 10 and 11 on both sides. */
    switch (target) {
    case CONVERT_TO_UINT:
        return ((const uint32_t *)inputs)[i];
    case CONVERT_TO_INT:
        return ((const int32_t *)inputs)[i];
    case CONVERT_TO_USHORT:
        return ((const uint16_t *)inputs)[i];
    case CONVERT_TO_SHORT:
        return ((const int16_t *)inputs)[i];
    case CONVERT_TO_UCHAR:
        return ((const uint8_t *)inputs)[i];
    default:
        return ((const int8_t *)inputs)[i];
    }
}

/* Draws one set of random words and reinterprets it for each source type. Rounding matters for the
   32-bit types: 16777217 becomes 16777216 under rtz and 16777218 under rtp. Any 8- or 16-bit value
   fits a float exactly. */
cl_int TestConvertXToFloat(UnitTestEntry *entry, const char *mode)
{
    ConversionsTest *test = GetStateRecord(entry);
    int32_t *inputs = test->inputs;
    for (int i = 0; i < ELEMENTS; ++i) {
        int32_t v = rand();
        /* rand() is not negative, so the negation cannot overflow. */
        inputs[i] = (rand() & 1) ? -v : v;
    }
    char function[24];
    /* One name serves every source type, because OpenCL C overloads convert_float on its argument. */
    snprintf(function, sizeof function, "convert_float_%s", mode);
    for (int t = 0; t < CONVERT_TARGETS; ++t) {
        float *expected = test->expected;
        for (int i = 0; i < ELEMENTS; ++i)
            expected[i] = IntToFloat(readAs(inputs, (ConvertTarget)t, i));
        char kick[64];
        snprintf(kick, sizeof kick, "Kick %%u: Running %s -> float (%%s)...\n", targetNames[t]);
        Conversion c = {"TestConvertXToFloat", targetNames[t], "float", function, 1,
                        ELEMENTS * sizeof(float), kick};
        cl_int status = runConversion(entry, &c);
        if (status != CL_SUCCESS)
            return status;
    }
    return CL_SUCCESS;
}

static cl_int intToTargets(UnitTestEntry *entry)
{
    static const char testName[] = "TestConvertInt32ToX";
    /* The order matters, because the loop narrows the inputs in place. With a 31-bit rand(),
       2147483647 becomes 65535 for the shorts and then 255 for the chars. The int target is left
       out, as that conversion would change nothing. */
    static const ConvertTarget targets[] = {CONVERT_TO_UINT, CONVERT_TO_USHORT, CONVERT_TO_SHORT,
                                            CONVERT_TO_UCHAR, CONVERT_TO_CHAR};
    ConversionsTest *test = GetStateRecord(entry);
    int32_t *inputs = test->inputs;
    for (int i = 0; i < ELEMENTS; ++i) {
        int32_t v = rand();
        inputs[i] = (rand() & 1) ? -v : v;
    }
    for (size_t k = 0; k < sizeof targets / sizeof targets[0]; ++k) {
        ConvertTarget t = targets[k];
        /* Narrower targets get narrower inputs: 15 bits less for shorts, 8 more for chars. */
        if (t == CONVERT_TO_USHORT || t == CONVERT_TO_UCHAR)
            for (int i = 0; i < ELEMENTS; ++i)
                inputs[i] >>= t == CONVERT_TO_USHORT ? 15 : 8;
        /* Recomputed for each target even when the inputs are reused: 40000 stays 40000 for ushort
           but saturates to 32767 for short. */
        for (int i = 0; i < ELEMENTS; ++i)
            storeExpected(test->expected, i, t, ExpectedFromInt(t, inputs[i]));
        char function[24], kick[64];
        snprintf(function, sizeof function, "convert_%s_sat", targetNames[t]);
        snprintf(kick, sizeof kick, "Kick %%u: Running int -> %s...\n", targetNames[t]);
        Conversion c = {testName, "int", targetNames[t], function, 1,
                        ELEMENTS * targetBytes[t], kick};
        cl_int status = runConversion(entry, &c);
        if (status != CL_SUCCESS)
            return status;
    }
    return CL_SUCCESS;
}

static cl_int shortToUshort(UnitTestEntry *entry)
{
    ConversionsTest *test = GetStateRecord(entry);
    int16_t *inputs = test->inputs;
    /* Shorts fill 256 of the 512 bytes that runConversion uploads; clearing the array keeps values
       of earlier kicks out of the rest. */
    memset(test->inputs, 0, ARRAY_BYTES);
    for (int i = 0; i < ELEMENTS; ++i) {
        /* With a 31-bit rand() this gives 0 to 32767, so both the value and its negation fit.
           Saturation then means that -5 must give 0, while 5 stays 5. */
        int16_t v = (int16_t)(rand() >> 16);
        inputs[i] = (rand() & 1) ? (int16_t)-v : v;
        ((uint16_t *)test->expected)[i] = (uint16_t)(inputs[i] < 0 ? 0 : inputs[i]);
    }
    Conversion c = {"TestConvertInt16ToX", "short", "ushort", "convert_ushort_sat", 1,
                    ELEMENTS * sizeof(uint16_t), "Kick %u: Running short -> ushort...\n"};
    return runConversion(entry, &c);
}

static cl_int runAll(UnitTestEntry *entry)
{
    static const char step[] = "Verify_Conversions";
    /* Each pair must name the same rounding on both sides: the mode drives the host's reference,
       the suffix selects the device function. A mixed-up pair would make correct conversions fail. */
    static const struct {
        int mode;
        const char *suffix;
    } modes[] = {{FE_TOWARDZERO, "rtz"}, {FE_TONEAREST, "rte"}, {FE_UPWARD, "rtp"},
                 {FE_DOWNWARD, "rtn"}};
    static const struct {
        const char *name;
        cl_int (*run)(UnitTestEntry *, const char *);
    } groups[] = {{"TestConvertFloatToX", TestConvertFloatToX},
                  {"TestConvertXToFloat", TestConvertXToFloat},
                  {"TestConvertVectorFloatToX", TestConvertVectorFloatToX}};
    cl_int status;
    for (size_t m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
        /* Must come before the groups run, because they compute their references in the current
           mode. */
        fesetround(modes[m].mode);
        for (size_t g = 0; g < sizeof groups / sizeof groups[0]; ++g) {
            char call[48];
            /* Names both the group and the mode in a failure report, for example
               TestConvertFloatToX_rtz. */
            snprintf(call, sizeof call, "%s_%s", groups[g].name, modes[m].suffix);
            status = groups[g].run(entry, modes[m].suffix);
            CL_TRY_STATUS(entry, step, call, status);
        }
    }
    /* Integer to integer conversions have nothing to round, so they run once, outside the mode
       loop. */
    status = intToTargets(entry);
    if (status != CL_SUCCESS) {
        ReportCallFailure(entry->name, "TestConvertInt32ToX", __LINE__, "TestConvertInt32ToX",
                          status);
        CL_TRY_STATUS(entry, step, "TestConvertIntToX", status);
    }
    status = shortToUshort(entry);
    if (status != CL_SUCCESS) {
        ReportCallFailure(entry->name, "TestConvertInt16ToX", __LINE__, "TestConvertInt16ToX",
                          status);
        CL_TRY_STATUS(entry, step, "TestConvertShortToX", status);
    }
    return CL_SUCCESS;
}

cl_int Verify_Conversions(UnitTestEntry *entry)
{
    /* NULL makes RunConversionKernel use the built-in scalar template. */
    return VerifyConversionsSource(entry, NULL);
}

/* Runs the test with another scalar kernel template, while vector conversions keep the built-in
   one. Once the record is found, both success and failure pass through the releases below, so the
   entry must be initialised again before another run. */
cl_int VerifyConversionsSource(UnitTestEntry *entry, const char *scalarTemplate)
{
    ConversionsTest *test = GetStateRecord(entry);
    if (!test)
        return CL_OUT_OF_RESOURCES;
    test->scalarSource = scalarTemplate;
    test->inputs = calloc(ARRAY_BYTES, 1);
    test->expected = calloc(ARRAY_BYTES, 1);
    test->results = calloc(ARRAY_BYTES, 1);
    /* Without its host arrays the test has run nothing: that is a failure, not a pass. */
    cl_int status = test->inputs && test->expected && test->results ? runAll(entry)
                                                                    : CL_OUT_OF_HOST_MEMORY;
    free(test->inputs);
    free(test->expected);
    free(test->results);
    clReleaseMemObject(test->input);
    clReleaseMemObject(test->reference);
    clReleaseMemObject(test->output);
    /* No kernel or program is passed, as RunConversionKernel has released its own. */
    ReleaseOpenCL(NULL, test->queue, NULL, test->context);
    /* Comes after the releases above, which still read their handles from the record. */
    free(test);
    ClearState(entry);
    return status;
}
