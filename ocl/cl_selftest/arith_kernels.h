/*
 * The arithmetic-throughput kernels: each a chain of dependent statements of one
 * operation, written out from runs of statement forms so that their operations can be
 * counted on the host.
 */
#ifndef CL_SELFTEST_ARITH_KERNELS_H
#define CL_SELFTEST_ARITH_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* count statements taken in turn from forms (a NULL-terminated list). */
typedef struct {
    int count;
    const char *const *forms;
} StatementRun;

#define MAX_RUNS 5

typedef struct {
    const char *function;   /* kernel name, e.g. "computeCharAdd" */
    const char *display;    /* "Add", "Mul", ... */
    const char *prelude;    /* declarations of the values, in "T" and "in" */
    StatementRun runs[MAX_RUNS];
    const char *result;     /* what the work-item stores */
    uint64_t operations;    /* operations per instance, as the table gives them */
} ArithKernel;

typedef enum {
    ARITH_CHAR, ARITH_SHORT, ARITH_INT, ARITH_INTMOD, ARITH_SHORTMOD, ARITH_FLOATVEC,
    ARITH_HALFVEC, ARITH_FLOAT, ARITH_MEMBERS
} ArithMemberId;

typedef struct {
    const char *stepPrefix;        /* "Char" for Init_Char, ... */
    const char *const *typeNames;  /* NULL-terminated */
    const int *widths;
    const char *iterationMacro;
    int iterations;
    const char *variantMacro;
    const char *inputType;         /* the scalar input's type; NULL: a float buffer */
    const ArithKernel *kernels;
    int kernelCount;
    unsigned long globalSize;
    const char *options;
    const char *countLine;
    const char *unit;
    const char *countName;         /* "GIOp" or "GFLOP" */
    const char *rateName;          /* "GIOP/S" or "GFLOP/S" */
} ArithMember;

extern const ArithMember ArithMembers[ARITH_MEMBERS];

/* The program source of a member for variant v (heap text), or NULL. */
char *ArithProgramSource(const ArithMember *member, int v);
/* The operations a kernel's text performs per instance: + - * / % counted in the values'
   prelude, the loop body times the iterations, and the stored result. */
uint64_t ArithCountedOperations(const ArithKernel *kernel, int iterations);
/* Operations in one pass of the loop body. */
int ArithLoopOperations(const ArithKernel *kernel);

#ifdef __cplusplus
}
#endif

#endif
