// Half-precision versions of the OpenCL math, common and relational builtins, for half
// and every half vector width. Each is computed in single precision, where every half
// is exact, and rounded once to half: exact or correctly rounded for the operations that
// are so in float (fabs, the min and max family, copysign, the integral roundings, fmod,
// sqrt), within the half accuracy OpenCL asks of the others. fma and mad round the exact
// a * b + c once.
#pragma OPENCL EXTENSION cl_khr_fp16 : enable

#include "half_vectors.h"

#define OVERLOAD __attribute__((overloadable))
#define F(n, x) HALF_TO_FLOAT_##n(x)
#define H(n, x) HALF_CONVERT_##n(x, half)

#define UNARY(name, n)                                                                   \
  half##n OVERLOAD name(half##n x) { return H(n, name(F(n, x))); }
#define BINARY(name, n)                                                                  \
  half##n OVERLOAD name(half##n x, half##n y) { return H(n, name(F(n, x), F(n, y))); }
#define TERNARY(name, n)                                                                 \
  half##n OVERLOAD name(half##n x, half##n y, half##n z) {                               \
    return H(n, name(F(n, x), F(n, y), F(n, z)));                                        \
  }
#define EACH_WIDTH(X, name) HALF_EACH_WIDTH(X, name)

EACH_WIDTH(UNARY, acos)
EACH_WIDTH(UNARY, acosh)
EACH_WIDTH(UNARY, acospi)
EACH_WIDTH(UNARY, asin)
EACH_WIDTH(UNARY, asinh)
EACH_WIDTH(UNARY, asinpi)
EACH_WIDTH(UNARY, atan)
EACH_WIDTH(UNARY, atanh)
EACH_WIDTH(UNARY, atanpi)
EACH_WIDTH(UNARY, cbrt)
EACH_WIDTH(UNARY, ceil)
EACH_WIDTH(UNARY, cos)
EACH_WIDTH(UNARY, cosh)
EACH_WIDTH(UNARY, cospi)
EACH_WIDTH(UNARY, erf)
EACH_WIDTH(UNARY, erfc)
EACH_WIDTH(UNARY, exp)
EACH_WIDTH(UNARY, exp2)
EACH_WIDTH(UNARY, exp10)
EACH_WIDTH(UNARY, expm1)
EACH_WIDTH(UNARY, fabs)
EACH_WIDTH(UNARY, floor)
EACH_WIDTH(UNARY, lgamma)
EACH_WIDTH(UNARY, log)
EACH_WIDTH(UNARY, log2)
EACH_WIDTH(UNARY, log10)
EACH_WIDTH(UNARY, log1p)
EACH_WIDTH(UNARY, logb)
EACH_WIDTH(UNARY, rint)
EACH_WIDTH(UNARY, round)
EACH_WIDTH(UNARY, rsqrt)
EACH_WIDTH(UNARY, sin)
EACH_WIDTH(UNARY, sinh)
EACH_WIDTH(UNARY, sinpi)
EACH_WIDTH(UNARY, sqrt)
EACH_WIDTH(UNARY, tan)
EACH_WIDTH(UNARY, tanh)
EACH_WIDTH(UNARY, tanpi)
EACH_WIDTH(UNARY, tgamma)
EACH_WIDTH(UNARY, trunc)
EACH_WIDTH(UNARY, degrees)
EACH_WIDTH(UNARY, radians)
EACH_WIDTH(UNARY, sign)

EACH_WIDTH(BINARY, atan2)
EACH_WIDTH(BINARY, atan2pi)
EACH_WIDTH(BINARY, copysign)
EACH_WIDTH(BINARY, fdim)
EACH_WIDTH(BINARY, fmax)
EACH_WIDTH(BINARY, fmin)
EACH_WIDTH(BINARY, fmod)
EACH_WIDTH(BINARY, hypot)
EACH_WIDTH(BINARY, maxmag)
EACH_WIDTH(BINARY, minmag)
EACH_WIDTH(BINARY, pow)
EACH_WIDTH(BINARY, powr)
EACH_WIDTH(BINARY, step)

EACH_WIDTH(TERNARY, mix)
EACH_WIDTH(TERNARY, smoothstep)

// max and min as OpenCL defines them: y when x < y (y < x), otherwise x.
#define MAX_MIN(unused, n)                                                               \
  half##n OVERLOAD max(half##n x, half##n y) { return x < y ? y : x; }                   \
  half##n OVERLOAD min(half##n x, half##n y) { return y < x ? y : x; }                   \
  half##n OVERLOAD clamp(half##n x, half##n lo, half##n hi) { return min(max(x, lo), hi); }
EACH_WIDTH(MAX_MIN, )

// The forms of vector builtins with scalar operands.
#define WITH_SCALARS(unused, n)                                                          \
  half##n OVERLOAD max(half##n x, half y) { return max(x, (half##n)y); }                 \
  half##n OVERLOAD min(half##n x, half y) { return min(x, (half##n)y); }                 \
  half##n OVERLOAD fmax(half##n x, half y) { return fmax(x, (half##n)y); }               \
  half##n OVERLOAD fmin(half##n x, half y) { return fmin(x, (half##n)y); }               \
  half##n OVERLOAD clamp(half##n x, half lo, half hi) {                                  \
    return clamp(x, (half##n)lo, (half##n)hi);                                           \
  }                                                                                      \
  half##n OVERLOAD mix(half##n x, half##n y, half a) { return mix(x, y, (half##n)a); }   \
  half##n OVERLOAD step(half edge, half##n x) { return step((half##n)edge, x); }         \
  half##n OVERLOAD smoothstep(half e0, half e1, half##n x) {                             \
    return smoothstep((half##n)e0, (half##n)e1, x);                                      \
  }
WITH_SCALARS(, 2)
WITH_SCALARS(, 3)
WITH_SCALARS(, 4)
WITH_SCALARS(, 8)
WITH_SCALARS(, 16)

// a * b + c rounded once: the product of two halves is exact in float; the float sum is
// rounded to odd (truncated, lowest bit set when inexact, its error found by the
// two-sum), which has bits enough that rounding it to half rounds the exact value.
static half fma_half(half a, half b, half c) {
  float product = (float)a * (float)b;
  float addend = (float)c;
  float sum = product + addend;
  if (!isfinite(sum))
    return (half)sum;
  float seen = sum - product;
  float error = (product - (sum - seen)) + (addend - seen);
  if (error != 0.0f) {
    uint bits = as_uint(sum);
    if ((error < 0.0f) != (sum < 0.0f))
      bits -= 1;
    sum = as_float(bits | 1u);
  }
  return (half)sum;
}

#define FMA(unused, n)                                                                   \
  half##n OVERLOAD fma(half##n a, half##n b, half##n c) {                                \
    half##n out;                                                                         \
    for (int i = 0; i < HALF_WIDTH_##n; ++i)                                             \
      ((half *)&out)[i] = fma_half(((half *)&a)[i], ((half *)&b)[i], ((half *)&c)[i]);   \
    return out;                                                                          \
  }                                                                                      \
  half##n OVERLOAD mad(half##n a, half##n b, half##n c) { return fma(a, b, c); }
EACH_WIDTH(FMA, )

// Relational builtins: int for a scalar, and for vectors short elements of -1 (true) or 0.
int OVERLOAD isnan(half x) { return isnan((float)x); }
int OVERLOAD isinf(half x) { return isinf((float)x); }
int OVERLOAD isfinite(half x) { return isfinite((float)x); }
int OVERLOAD isnormal(half x) { return isnormal((float)x); }
int OVERLOAD signbit(half x) { return (as_ushort(x) & 0x8000) != 0; }
half OVERLOAD select(half a, half b, short c) { return c ? b : a; }
half OVERLOAD select(half a, half b, ushort c) { return c ? b : a; }

#define RELATIONAL(unused, n)                                                            \
  short##n OVERLOAD isnan(half##n x) { return HALF_CONVERT_##n(isnan(F(n, x)), short); } \
  short##n OVERLOAD isinf(half##n x) { return HALF_CONVERT_##n(isinf(F(n, x)), short); } \
  short##n OVERLOAD isfinite(half##n x) {                                                \
    return HALF_CONVERT_##n(isfinite(F(n, x)), short);                                   \
  }                                                                                      \
  short##n OVERLOAD isnormal(half##n x) {                                                \
    return HALF_CONVERT_##n(isnormal(F(n, x)), short);                                   \
  }                                                                                      \
  short##n OVERLOAD signbit(half##n x) { return as_short##n(x) >> 15; }                  \
  half##n OVERLOAD select(half##n a, half##n b, short##n c) {                            \
    return as_half##n(c < (short##n)0 ? as_short##n(b) : as_short##n(a));                \
  }                                                                                      \
  half##n OVERLOAD select(half##n a, half##n b, ushort##n c) {                           \
    return select(a, b, as_short##n(c));                                                 \
  }
RELATIONAL(, 2)
RELATIONAL(, 3)
RELATIONAL(, 4)
RELATIONAL(, 8)
RELATIONAL(, 16)

// vloadn and vstoren of half vectors, in every address space.
#define LOAD_STORE(space, n)                                                             \
  half##n OVERLOAD vload##n(size_t offset, const space half *p) {                        \
    half##n out;                                                                         \
    for (int i = 0; i < n; ++i)                                                          \
      ((half *)&out)[i] = p[offset * n + i];                                             \
    return out;                                                                          \
  }
#define STORE(space, n)                                                                  \
  void OVERLOAD vstore##n(half##n data, size_t offset, space half *p) {                  \
    for (int i = 0; i < n; ++i)                                                          \
      p[offset * n + i] = ((half *)&data)[i];                                            \
  }
#define LOAD_STORE_WIDTHS(space)                                                         \
  LOAD_STORE(space, 2) LOAD_STORE(space, 3) LOAD_STORE(space, 4) LOAD_STORE(space, 8)    \
  LOAD_STORE(space, 16)
#define STORE_WIDTHS(space)                                                              \
  STORE(space, 2) STORE(space, 3) STORE(space, 4) STORE(space, 8) STORE(space, 16)

LOAD_STORE_WIDTHS(__global)
LOAD_STORE_WIDTHS(__local)
LOAD_STORE_WIDTHS(__private)
LOAD_STORE_WIDTHS(__constant)
STORE_WIDTHS(__global)
STORE_WIDTHS(__local)
STORE_WIDTHS(__private)
