/*
 * The values the arithmetic-throughput kernels store, computed on the host by running the
 * kernels' own statements (prelude, loop and result) in the variant type's arithmetic:
 * integers wrap to their width (scalar char and short promoted to int inside an
 * expression, as OpenCL C does), float and half round to nearest after every operation.
 */
#ifndef CL_SELFTEST_ARITH_REFERENCE_H
#define CL_SELFTEST_ARITH_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include "arith_kernels.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARITH_MAX_WIDTH 16

typedef enum { ARITH_VALUE_INT, ARITH_VALUE_FLOAT, ARITH_VALUE_HALF } ArithValueKind;

typedef struct {
    ArithValueKind kind;
    int bits;      /* component width: 8, 16 or 32 for integers, 32 for float, 16 for half */
    int isSigned;
    int width;     /* components compared: the variant's width */
    int stride;    /* components one element occupies in memory (3 takes 4) */
    /* Per component: the integer, or the float or half as a double; an undefined
       component (a non-saturating conversion out of range) is not compared. */
    int64_t ints[ARITH_MAX_WIDTH];
    double reals[ARITH_MAX_WIDTH];
    int undefined[ARITH_MAX_WIDTH];
} ArithExpected;

/*
 * The element kernel k of variant v stores (work-item 0's element for halfvec), with the
 * inputs the row gives its kernels. Returns 0, or -1 when the statements divide by zero
 * (or the type's minimum by -1) or cannot be read.
 */
int ArithHostResult(const ArithMember *member, int v, int k, ArithExpected *out);

/* The bytes of one output element as the device lays it out: kind, bits, stride. */
size_t ArithElementBytes(const ArithExpected *expected);
/* Component c of an element read back from the device, as the host result holds it. */
int64_t ArithDeviceInt(const ArithExpected *expected, const void *element, int c);
double ArithDeviceReal(const ArithExpected *expected, const void *element, int c);
/* Writes an element no right kernel stores: every bit of the host result inverted. */
void ArithFillElement(const ArithExpected *expected, void *element);
/*
 * 1 when a device value matches the host's: integers exactly; float and half within the
 * bound of ArithRealBound, infinities by sign and NaN by class.
 */
int ArithComponentMatches(const ArithExpected *expected, const void *element, int c);
/* The largest difference a float or half result may show from the host's. */
double ArithRealBound(const ArithExpected *expected, double hostValue);

/* IEEE half: the nearest half (ties to even, overflow to infinity) and back. */
uint16_t ArithFloatToHalf(double value);
double ArithHalfToDouble(uint16_t half);

#ifdef __cplusplus
}
#endif

#endif
