/* The arithmetic-throughput kernels of every member and their program sources. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arith_kernels.h"

/* Statement forms. Two-operation forms and one-operation forms of each operation. */
static const char *const add3[] = {"a = a + b + c;", "b = b + c + d;", "c = c + d + e;",
                                   "d = d + e + a;", "e = e + a + b;", NULL};
/* The lists end with NULL, which is how appendKernel and ArithLoopOperations find their length.
   These forms have one operator each, those in add3 two. */
static const char *const add2[] = {"d = d + e;", "e = e + a;", NULL};
static const char *const mul2[] = {"a = c * a * b;", "b = c * b * a;", NULL};
static const char *const mul1[] = {"a = c * a;", "b = c * b;", NULL};
static const char *const mad[] = {"a = c * a + b;", "b = c * b + a;", NULL};
static const char *const div2[] = {"a = c / a / b;", "b = c / b / a;", NULL};
static const char *const div1[] = {"a = c / a;", "b = c / b;", NULL};
static const char *const sop[] = {"a = c * a + b * d;", "b = c * b + a * d;", NULL};
/* Remainders: the first two statements, then pairs. */
static const char *const modFirst[] = {"a = (c % m) + a;", "b = (c % m) + b;", NULL};
/* Three operators per statement, against two in modFirst. */
static const char *const modPairs[] = {"a = (c % m) + (a % m);", "b = (c % m) + (b % m);", NULL};

/* Integer divisions in an order whose divisors never become 0 (nor -1 under the
   type's minimum) over 400 iterations with in = 1, from each type's start values. */
static const char *const divIntB1[] = {"b = a / b;", NULL};
/* With char, a = 127 and b = 125: b becomes 127 / 125 = 1 and stays 1 through 127 / 1 / 127, c
   becomes 127 / 123 = 1, and the closing form sets b to 127 / 1 / 1 = 127. The next iteration
   starts with 127 / 127 = 1 again. a never changes. */
static const char *const divIntBA[] = {"b = a / b / a;", NULL};
static const char *const divIntC1[] = {"c = a / c;", NULL};
static const char *const divIntBB[] = {"b = a / b / b;", NULL};
static const char *const divShortA1[] = {"a = c / a;", NULL};
/* For short, a becomes -32007 / -32000 = 1, stays 1 through 32003 / 1 / 32003, and ends the
   iteration as -32007 / 1 = -32007, from which the next one gets 1 again. b and c stay constant. */
static const char *const divShortAB[] = {"a = b / a / b;", NULL};

/* Each pair gives a statement count and the forms to cycle through. These runs hold 20 statements
   and 1 + 18 + 1 + 16 + 2 = 38 operators. Reordering them can bring a zero divisor. */
#define RUNS_INT_DIV {{1, divIntB1}, {9, divIntBA}, {1, divIntC1}, {8, divIntBA}, {1, divIntBB}}
#define RUNS_ADD_INT {{18, add3}, {2, add2}}
#define RUNS_MUL_INT {{18, mul2}, {2, mul1}}
#define RUNS_MAD_INT {{40, mad}}
/* 48 statements with two operators and 2 with one make 98 operations per loop pass. */
#define RUNS_ADD_FLOAT {{48, add3}, {2, add2}}
#define RUNS_MUL_FLOAT {{48, mul2}, {2, mul1}}
#define RUNS_MAD_FLOAT {{98, mad}}
#define RUNS_DIV_FLOAT {{48, div2}, {2, div1}}
#define RUNS_MOD {{2, modFirst}, {18, modPairs}}

/* The start values depend on a run-time argument, so the kernel compiler cannot work out the loop
   in advance. With in = 1 they are 2, 3, 4, 5 and 6, and the first statement makes a = 2 + 3 + 4 =
   9. The cast (T)in spreads the scalar over all components. */
#define ADD_PRELUDE                                                                       \
    "T a = (T)1 + (T)in, b = (T)2 + (T)in, c = (T)3 + (T)in, d = (T)4 + (T)in, "          \
    "e = (T)5 + (T)in;"
#define MUL_PRELUDE "T a = (T)3 * (T)in, b = (T)5 * (T)in, c = (T)7 * (T)in;"
#define FLOAT_ADD_PRELUDE                                                                 \
    "T a = (T)1.0f + (T)in, b = (T)2.0f + (T)in, c = (T)3.0f + (T)in, d = (T)4.0f + (T)in, " \
    "e = (T)5.0f + (T)in;"
#define FLOAT_MUL_PRELUDE "T a = (T)3.0f * (T)in, b = (T)5.0f * (T)in, c = (T)7.0f * (T)in;"
/* With in = 1 the start is a = 1, b = 2, c = 3. In exact arithmetic the div2 pairs then give (1.5,
   1), (2, 1.5) and (1, 2) again, so the quotients neither grow without bound nor reach zero. */
#define FLOAT_DIV_PRELUDE "T a = (T)1.0f / (T)in, b = (T)2.0f / (T)in, c = (T)3.0f / (T)in;"
/* m must be a string literal, since it is joined to its neighbours by literal concatenation.
   INT_MAX or USHRT_MAX inside it is resolved by the OpenCL compiler, not by the host's. */
#define MOD_PRELUDE(m)                                                                    \
    "T m = (T)mod; T a = (T)(" m ") / (T)in, b = (T)(" m " - 3) / (T)in, "                \
    "c = (T)(" m " - 7) / (T)in;"

/* Each row gives the kernel's function name, its display name, the declarations before the loop,
   the statement runs, the result expression and the operation count. That count is per work-item
   and component for the whole kernel, and reportKernels computes the throughput from it, so it has
   to change along with the runs. */
static const ArithKernel charKernels[] = {
    {"computeCharAdd", "Add", ADD_PRELUDE, RUNS_ADD_INT, "a + b", 15206},
    {"computeCharMul", "Mul", MUL_PRELUDE, {{12, mul2}, {2, mul1}}, "a * b", 10404},
    {"computeCharMad", "Mad", MUL_PRELUDE, RUNS_MAD_INT, "a * b + c", 32004},
    {"computeCharDiv", "Div", "T a = (T)127 / (T)in, b = (T)125 / (T)in, c = (T)123 / (T)in;",
     RUNS_INT_DIV, "a / b", 15204},
};
static const ArithKernel shortKernels[] = {
    {"computeShortAdd", "Add", ADD_PRELUDE, RUNS_ADD_INT, "d + e", 15206},
    {"computeShortMul", "Mul", MUL_PRELUDE, RUNS_MUL_INT, "a * b", 15204},
    {"computeShortMad", "Mad", MUL_PRELUDE, RUNS_MAD_INT, "a * b + c", 32004},
    {"computeShortDiv", "Div",
     "T a = (T)(-32000) / (T)in, b = (T)32003 / (T)in, c = (T)(-32007) / (T)in;",
     {{1, divShortA1}, {18, divShortAB}, {1, divShortA1}}, "a / b", 15204},
};
static const ArithKernel intKernels[] = {
    {"computeIntegerAdd", "Add", ADD_PRELUDE, RUNS_ADD_INT, "a + b", 15206},
    {"computeIntegerMul", "Mul", MUL_PRELUDE, RUNS_MUL_INT, "a * b", 15204},
    {"computeIntegerMad", "Mad", MUL_PRELUDE, RUNS_MAD_INT, "a * b + c", 32004},
    {"computeIntegerDiv", "Div",
     "T a = (T)INT_MAX / (T)in, b = (T)(INT_MAX - 3) / (T)in, c = (T)(INT_MAX - 7) / (T)in;",
     RUNS_INT_DIV, "a / b", 15204},
};
/* "Div fast" takes mod 2, which drives b to 0: its last division is guarded. */
static const ArithKernel intModKernels[] = {
    {"computeIntegerDiv", "Div", MOD_PRELUDE("INT_MAX"), RUNS_MOD, "a / (b | (T)1)", 23204},
    {"computeIntegerDivFast", "Div fast", MOD_PRELUDE("INT_MAX"), RUNS_MOD, "a / (b | (T)1)",
     23204},
};
/* The two rows start from the same values although their limits differ: cast to ushort, INT_MAX
   gives 65535, just as USHRT_MAX does, and the offsets 3 and 7 carry over unchanged. */
static const ArithKernel shortModKernels[] = {
    {"computeIntegerDiv", "Div", MOD_PRELUDE("USHRT_MAX"), RUNS_MOD, "a / (b | (T)1)", 23204},
    {"computeIntegerDivFast", "Div fast", MOD_PRELUDE("INT_MAX"), RUNS_MOD, "a / (b | (T)1)",
     23204},
};
static const ArithKernel floatvecKernels[] = {
    {"computeFloatAdd", "Add", FLOAT_ADD_PRELUDE, RUNS_ADD_FLOAT, "a + b", 39206},
    {"computeFloatMul", "Mul", FLOAT_MUL_PRELUDE, RUNS_MUL_FLOAT, "a * b", 39204},
    {"computeFloatMad", "Mad", FLOAT_MUL_PRELUDE, RUNS_MAD_FLOAT, "a * b + c", 78404},
    {"computeFloatDiv", "Div", FLOAT_DIV_PRELUDE, RUNS_DIV_FLOAT, "a / b", 39204},
};
/* The display names carry the "Float " prefix that messageWord strips for progress messages; the
   report prints them whole. The counts are lower than in the vector table because this row runs
   300 iterations, not 400: Add has 98 * 300 + 6 = 29406. */
static const ArithKernel floatKernels[] = {
    {"computeFloatAdd", "Float Add", FLOAT_ADD_PRELUDE, RUNS_ADD_FLOAT, "a + b", 29406},
    {"computeFloatMul", "Float Mul",
     "T a = (T)2.0f * (T)in, b = (T)3.0f * (T)in, c = (T)4.0f * (T)in;", RUNS_MUL_FLOAT, "a * b",
     29404},
    {"computeFloatMad", "Float Mad",
     "T a = (T)1.0f * (T)in, b = (T)2.0f * (T)in, c = (T)3.0f * (T)in;", RUNS_MAD_FLOAT, "a + b",
     58804},
    {"computeFloatDiv", "Float Div", FLOAT_DIV_PRELUDE, RUNS_DIV_FLOAT, "a / b", 29404},
};
/* Half kernels read FLOAT vectors from the input buffer and store through output[0]. */
#define HALF_IN "CONVERT_HALF(in[0])"
/* Add reads its input at the local id, so work-items can compute different values; appendKernel
   therefore lets only global id 0 store. SOP reads elements 1 to 4, which for the scalar type hold
   2, 3, 4 and 1, so d starts at 3 / 1 = 3. */
static const ArithKernel halfKernels[] = {
    {"computeHalfAdd", "Add",
     "UCHAR temp = CONVERT_UCHAR(in[get_local_id(0)] * 3.0f); "
     "T a = (T)1.0h + CONVERT_HALF(temp), b = (T)2.5h + CONVERT_HALF(temp), "
     "c = (T)3.0h + CONVERT_HALF(temp), d = (T)4.0h + CONVERT_HALF(temp), e = a;",
     RUNS_ADD_FLOAT, "CONVERT_UCHAR(a + b)", 9806},
    {"computeHalfMul", "Mul",
     "T a = (T)3.0h * " HALF_IN ", b = (T)5.0h * " HALF_IN ", c = (T)7.0h * " HALF_IN ";",
     RUNS_MUL_FLOAT, "a * b", 9804},
    {"computeHalfMad", "Mad",
     "T a = (T)3.0h * " HALF_IN ", b = (T)5.0h * " HALF_IN ", c = (T)7.0h * " HALF_IN ";",
     RUNS_MAD_FLOAT, "a * b + c", 19604},
    {"computeHalfDiv", "Div",
     "T a = (T)1.0h / " HALF_IN ", b = (T)2.0h / " HALF_IN ", c = (T)3.0h / " HALF_IN ";",
     RUNS_DIV_FLOAT, "a / b", 9804},
    {"computeHalfSOP", "SOP",
     "T a = (T)1.0h / CONVERT_HALF(in[1]), b = (T)2.0h / CONVERT_HALF(in[2]), "
     "c = (T)3.0h / CONVERT_HALF(in[3]), d = (T)3.0h / CONVERT_HALF(in[4]);",
     {{50, sop}}, "a * d + c * b", 5104},
};

static const char *const charTypes[] = {"char", "char2", "char3", "char4", NULL};
static const char *const shortTypes[] = {"short", "short2", "short3", "short4", NULL};
static const char *const intTypes[] = {"int", "int2", "int3", "int4", NULL};
static const char *const uintTypes[] = {"uint", "uint2", "uint3", "uint4", NULL};
static const char *const ushortTypes[] = {"ushort", "ushort2", "ushort3", "ushort4", NULL};
/* The order must match widths16, because the type name and the width are looked up with the same
   index. */
static const char *const floatTypes[] = {"float", "float2", "float3", "float4", "float8",
                                         "float16", NULL};
static const char *const halfTypes[] = {"half", "half2", "half3", "half4", "half8", "half16",
                                        NULL};
static const char *const scalarFloat[] = {"float", NULL};
/* Also serves the scalar float row, which uses only the first entry. */
static const int widths4[] = {1, 2, 3, 4};
static const int widths16[] = {1, 2, 3, 4, 8, 16};

/* Works only on a real array; given a pointer, sizeof would measure the pointer. */
#define COUNT(kernels) (int)(sizeof kernels / sizeof kernels[0])
#define INTEGER_LINES "GIOP/S", "GIOp", "GIOP/S"

/* The designated indices tie each row to its enum constant, whatever the order here, and
   isFloatRows depends on that. NULL entries switch behaviour: no variant macro defines T directly,
   no input type makes the kernels read a buffer, and no rate name selects the half report. */
const ArithMember ArithMembers[ARITH_MEMBERS] = {
    [ARITH_CHAR] = {"Char", charTypes, widths4, "TEST_CHAR_NUM_ITERATIONS", 400, "CHAR_VARIANT",
                    "char", charKernels, COUNT(charKernels), 65536, "-cl-fast-relaxed-math",
                    "%s: Char operations %llu\n", INTEGER_LINES},
    [ARITH_SHORT] = {"Short", shortTypes, widths4, "TEST_SHORT_NUM_ITERATIONS", 400,
                     "SHORT_VARIANT", "short", shortKernels, COUNT(shortKernels), 65536,
                     "-cl-fast-relaxed-math", "%s: Short operations %llu\n", INTEGER_LINES},
    [ARITH_INT] = {"Int", intTypes, widths4, "TEST_INTOPS_NUM_ITERATIONS", 400, "INTOPS_VARIANT",
                   "int", intKernels, COUNT(intKernels), 65536, "-cl-fast-relaxed-math",
                   "%s: Integer operations %llu\n", INTEGER_LINES},
    [ARITH_INTMOD] = {"IntMod", uintTypes, widths4, "TEST_INTOPS_NUM_ITERATIONS", 400,
                      "INTOPS_VARIANT", "uint", intModKernels, COUNT(intModKernels), 65536,
                      "-cl-fast-relaxed-math", "%s: Integer operations %llu\n", INTEGER_LINES},
    [ARITH_SHORTMOD] = {"ShortMod", ushortTypes, widths4, "TEST_INTOPS_NUM_ITERATIONS", 400,
                        "INTOPS_VARIANT", "ushort", shortModKernels, COUNT(shortModKernels),
                        65536, "-cl-fast-relaxed-math", "%s: Integer operations %llu\n",
                        INTEGER_LINES},
    [ARITH_FLOATVEC] = {"Floatops", floatTypes, widths16, "TEST_FLOATOPS_NUM_ITERATIONS", 400,
                        "FLOATOPS_VARIANT", "float", floatvecKernels, COUNT(floatvecKernels),
                        65536, "-cl-fast-relaxed-math", "%s: Float operations %llu\n",
                        "GFLOP/S", "GFLOP", "GFLOP/S"},
    [ARITH_HALFVEC] = {"Halfops", halfTypes, widths16, "TEST_HALFOPS_NUM_ITERATIONS", 100,
                       "HALFOPS_VARIANT", NULL, halfKernels, COUNT(halfKernels), 1048576,
                       "-cl-fast-relaxed-math", "%s: Float operations\t%llu\n", NULL, NULL,
                       NULL},
    [ARITH_FLOAT] = {"Float", scalarFloat, widths4, "TEST_MAD_NUM_ITERATIONS", 300, NULL,
                     "float", floatKernels, COUNT(floatKernels), 524288,
                     "-cl-fast-relaxed-math -cl-mad-enable",
                     "%s: Floating point operations %llu\n", "GFLOP/S", "GFlop", "GFLOP/S"},
};

/* A growing string. used leaves out the terminating NUL, and failed stays set once an allocation
   fails, so callers can append many pieces and test for failure once at the end. */
typedef struct {
    char *text;
    size_t used, capacity;
    int failed;
} Text;

static void append(Text *t, const char *piece)
{
    size_t length = strlen(piece);
    if (t->failed)
        return;
    /* The extra 1 is room for the NUL. For the char row the first piece has 37 characters, giving
       a capacity of (0 + 37 + 1) * 2 = 76; the second has 49, and as 37 + 49 + 1 = 87 exceeds 76,
       it grows to (76 + 49 + 1) * 2 = 252. */
    if (t->used + length + 1 > t->capacity) {
        size_t capacity = (t->capacity + length + 1) * 2;
        /* The result goes to a separate pointer because a failed realloc leaves the old block
           allocated; t->text still holds it for ArithProgramSource to free. On the first call
           t->text is NULL and realloc acts as malloc. */
        char *grown = realloc(t->text, capacity);
        if (!grown) {
            t->failed = 1;
            return;
        }
        t->text = grown;
        t->capacity = capacity;
    }
    /* Copies the NUL as well; the next piece overwrites it. */
    memcpy(t->text + t->used, piece, length + 1);
    t->used += length;
}

/* Writes one kernel: signature, declarations, a loop whose body is the unrolled statement runs,
   and the store of the result. The parameters must stay in the order in which createKernels sets
   them. */
static void appendKernel(Text *t, const ArithMember *member, const ArithKernel *kernel)
{
    char line[256];
    if (member->inputType)
        snprintf(line, sizeof line, "__kernel void %s(%s in,%s __global T* output)\n{\n",
                 kernel->function, member->inputType,
                 strstr(kernel->function, "computeIntegerDiv") ? " T_SCALAR mod," : "");
    else
        snprintf(line, sizeof line,
                 "__kernel void %s(__global FLOAT* in, __global FLOAT* output)\n{\n",
                 kernel->function);
    append(t, line);
    append(t, "\t");
    append(t, kernel->prelude);
    snprintf(line, sizeof line, "\n\tfor (int i = 0; i < %s; ++i) {\n", member->iterationMacro);
    append(t, line);
    /* Runs that a table row leaves out are zero-initialised, so a count of 0 ends the list. */
    for (int r = 0; r < MAX_RUNS && kernel->runs[r].count; ++r) {
        const StatementRun *run = &kernel->runs[r];
        int forms = 0;
        while (run->forms[forms])
            ++forms;
        for (int s = 0; s < run->count; ++s) {
            append(t, "\t\t");
            /* The forms repeat in order and start over with each run: 18 statements from the five
               add3 forms are three full rounds plus the first three forms. */
            append(t, run->forms[s % forms]);
            append(t, "\n");
        }
    }
    append(t, "\t}\n");
    /* With a scalar input every work-item computes the same value, so all may store to the same
       element and the output buffer needs to hold only one. */
    if (member->inputType) {
        append(t, "\t*output = ");
        append(t, kernel->result);
        append(t, ";\n}\n");
    } else {
        append(t, "\tif (get_global_id(0) == 0)\n\t\toutput[0] = CONVERT_FLOAT(");
        append(t, kernel->result);
        append(t, ");\n}\n");
    }
}

/* Builds the program text for type variant v: the macros first, then all kernels of the member,
   which use those macros. The caller owns the returned string and must free it; NULL means memory
   ran out. */
char *ArithProgramSource(const ArithMember *member, int v)
{
    Text t = {NULL, 0, 0, 0};
    char line[256];
    const char *type = member->typeNames[v];
    snprintf(line, sizeof line, "#define %s %d\n", member->iterationMacro, member->iterations);
    append(&t, line);
    /* T reaches the type through the variant macro, for example T to CHAR_VARIANT to char2. The
       scalar float row has no such macro and defines T as the type itself. */
    if (member->variantMacro) {
        snprintf(line, sizeof line, "#define %s %s\n#define T %s\n", member->variantMacro, type,
                 member->variantMacro);
        append(&t, line);
    } else {
        snprintf(line, sizeof line, "#define T %s\n", type);
        append(&t, line);
    }
    if (member->inputType) {
        snprintf(line, sizeof line, "#define T_SCALAR %s\n", member->inputType);
        append(&t, line);
    } else {
        /* Half kernels: conversions and types of the variant's width. */
        char suffix[12] = "";
        /* The scalar type takes no suffix, as in convert_float, while width 16 gives
           convert_float16. At that width the text below has 202 characters, which fits in line. */
        if (member->widths[v] > 1)
            snprintf(suffix, sizeof suffix, "%d", member->widths[v]);
        snprintf(line, sizeof line,
                 "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
                 "#define CONVERT_FLOAT convert_float%s\n#define CONVERT_HALF convert_half%s\n"
                 "#define CONVERT_UCHAR convert_uchar%s\n#define UCHAR uchar%s\n"
                 "#define FLOAT float%s\n",
                 suffix, suffix, suffix, suffix, suffix);
        append(&t, line);
    }
    for (int k = 0; k < member->kernelCount; ++k)
        appendKernel(&t, member, &member->kernels[k]);
    /* The text may be cut off at the piece that failed, so it is discarded rather than returned. */
    if (t.failed) {
        free(t.text);
        return NULL;
    }
    return t.text;
}

/* Counts the characters + * / and % in the text. Minus is left out, so the "- 3" in a start value
   or a negative constant adds nothing. */
static int countOperators(const char *text)
{
    int count = 0;
    for (; *text; ++text)
        count += *text == '+' || *text == '*' || *text == '/' || *text == '%';
    return count;
}

/* Walks the runs just as appendKernel does, so the count fits the generated loop only while both
   use the same stopping rule and cycling. RUNS_MOD gives 2 * 2 + 18 * 3 = 58. */
int ArithLoopOperations(const ArithKernel *kernel)
{
    int operations = 0;
    for (int r = 0; r < MAX_RUNS && kernel->runs[r].count; ++r) {
        const StatementRun *run = &kernel->runs[r];
        int forms = 0;
        while (run->forms[forms])
            ++forms;
        for (int s = 0; s < run->count; ++s)
            operations += countOperators(run->forms[s % forms]);
    }
    return operations;
}

/* Declarations and result run once, the loop body once per iteration. For the char Add kernel that
   is 5 + 38 * 400 + 1 = 15206, the figure in its table row. */
uint64_t ArithCountedOperations(const ArithKernel *kernel, int iterations)
{
    return (uint64_t)countOperators(kernel->prelude) +
           (uint64_t)ArithLoopOperations(kernel) * (uint64_t)iterations +
           (uint64_t)countOperators(kernel->result);
}
