// Conversions to and from half for every scalar type and vector width, with the
// rounding-mode and saturating forms OpenCL C gives with cl_khr_fp16. Every result is
// the source value rounded once to the destination, as if computed exactly.
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
#pragma OPENCL EXTENSION cl_khr_fp64 : enable

#include "half_vectors.h"

#define MODE_RTE 0
#define MODE_RTZ 1
#define MODE_RTP 2
#define MODE_RTN 3

// Neighbours of a half, by its bits, towards +inf and towards -inf.
static ushort half_bits_up(ushort bits) {
  if ((bits & 0x7fff) == 0)
    return 1;
  return (bits & 0x8000) ? bits - 1 : bits + 1;
}

static ushort half_bits_down(ushort bits) {
  if ((bits & 0x7fff) == 0)
    return 0x8001;
  return (bits & 0x8000) ? bits + 1 : bits - 1;
}

// A float rounded once to half in the given mode: the nearest-even conversion, moved one
// step where it went past the value in the direction the mode forbids. Where the nearest
// half overflowed to an infinity, the step leads back to the largest finite half.
static half half_from_float(float x, int mode) {
  half nearest = (half)x;
  if (mode == MODE_RTE || isnan(x))
    return nearest;
  float back = (float)nearest;
  ushort bits = as_ushort(nearest);
  if (mode == MODE_RTZ) {
    if (fabs(back) > fabs(x))
      bits = (bits & 0x8000) ? half_bits_up(bits) : half_bits_down(bits);
  } else if (mode == MODE_RTP) {
    if (back < x)
      bits = half_bits_up(bits);
  } else if (back > x) {
    bits = half_bits_down(bits);
  }
  return as_half(bits);
}

// Integers: every magnitude beyond 131072 rounds as 131072 does (past the largest half
// in every mode), and everything up to it is exact in float.
#define HALF_FROM_SIGNED(S)                                                              \
  static half half_from_##S(S x, int mode) {                                             \
    S limit = 131072;                                                                    \
    return half_from_float((float)(x > limit ? limit : x < -limit ? -limit : x), mode);  \
  }
#define HALF_FROM_UNSIGNED(S)                                                            \
  static half half_from_##S(S x, int mode) {                                             \
    S limit = 131072;                                                                    \
    return half_from_float((float)(x > limit ? limit : x), mode);                        \
  }
#define HALF_FROM_NARROW(S)                                                              \
  static half half_from_##S(S x, int mode) { return half_from_float((float)x, mode); }

HALF_FROM_NARROW(char)
HALF_FROM_NARROW(uchar)
HALF_FROM_NARROW(short)
HALF_FROM_NARROW(ushort)
HALF_FROM_SIGNED(int)
HALF_FROM_UNSIGNED(uint)
HALF_FROM_SIGNED(long)
HALF_FROM_UNSIGNED(ulong)

static half half_from_half(half x, int mode) { return x; }

// A double is first rounded to odd in float (truncated, lowest bit set when inexact),
// which keeps every rounding to half exact. Magnitudes beyond any half rounding
// boundary, and nonzero ones below half the smallest subnormal, are first replaced by
// values that round the same and fit float.
static half half_from_double(double x, int mode) {
  if (isnan(x))
    return (half)(float)x;
  double magnitude = fabs(x);
  if (magnitude > 131072.0)
    x = copysign(131072.0, x);
  else if (magnitude != 0.0 && magnitude < 0x1p-26)
    x = copysign(0x1p-26, x);
  float f = (float)x;
  if ((double)f != x) {
    uint bits = as_uint(f);
    if (fabs((double)f) > fabs(x))
      bits -= 1;
    f = as_float(bits | 1u);
  }
  return half_from_float(f, mode);
}

#define TO_HALF(S, n, r, mode)                                                           \
  half##n __attribute__((overloadable)) convert_half##n##r(S##n x) {                     \
    half##n out;                                                                         \
    for (int i = 0; i < HALF_WIDTH_##n; ++i)                                             \
      ((half *)&out)[i] = half_from_##S(((S *)&x)[i], mode);                             \
    return out;                                                                          \
  }
#define TO_HALF_ALL_MODES(S, n)                                                          \
  TO_HALF(S, n, , MODE_RTE)                                                              \
  TO_HALF(S, n, _rte, MODE_RTE)                                                          \
  TO_HALF(S, n, _rtz, MODE_RTZ)                                                          \
  TO_HALF(S, n, _rtp, MODE_RTP)                                                          \
  TO_HALF(S, n, _rtn, MODE_RTN)
#define TO_HALF_FROM(S) HALF_EACH_WIDTH(TO_HALF_ALL_MODES, S)

TO_HALF_FROM(char)
TO_HALF_FROM(uchar)
TO_HALF_FROM(short)
TO_HALF_FROM(ushort)
TO_HALF_FROM(int)
TO_HALF_FROM(uint)
TO_HALF_FROM(long)
TO_HALF_FROM(ulong)
TO_HALF_FROM(float)
TO_HALF_FROM(double)
TO_HALF_FROM(half)

// From half: every half is exact in float, so the saturating float conversion of the
// same destination and rounding gives the answer. The forms without saturation leave a
// value out of the destination's range (an infinity, NaN, or a finite half beyond it) to
// the implementation; here they saturate too. The float conversion without saturation
// would leave such a lane undefined, and the compiler is free to carry that through a
// later conversion (convert_float(convert_uchar(x)) of an infinite half came out as
// -2^31), so its result would not even be a value of the destination type.
#define FROM_HALF(D, n, s, r)                                                            \
  D##n __attribute__((overloadable)) convert_##D##n##s##r(half##n x) {                   \
    return convert_##D##n##_sat##r(HALF_TO_FLOAT_##n(x));                                \
  }
#define FROM_HALF_ALL_MODES(D, n, s)                                                     \
  FROM_HALF(D, n, s, )                                                                   \
  FROM_HALF(D, n, s, _rte)                                                               \
  FROM_HALF(D, n, s, _rtz)                                                               \
  FROM_HALF(D, n, s, _rtp)                                                               \
  FROM_HALF(D, n, s, _rtn)
#define FROM_HALF_INTEGER(D, n)                                                          \
  FROM_HALF_ALL_MODES(D, n, )                                                            \
  FROM_HALF_ALL_MODES(D, n, _sat)
#define FROM_HALF_TO(D) HALF_EACH_WIDTH(FROM_HALF_INTEGER, D)

FROM_HALF_TO(char)
FROM_HALF_TO(uchar)
FROM_HALF_TO(short)
FROM_HALF_TO(ushort)
FROM_HALF_TO(int)
FROM_HALF_TO(uint)
FROM_HALF_TO(long)
FROM_HALF_TO(ulong)

// To float and double every half is exact, whatever the rounding mode.
#define FROM_HALF_EXACT(D, n, r)                                                         \
  D##n __attribute__((overloadable)) convert_##D##n##r(half##n x) {                      \
    return HALF_CONVERT_##n(x, D);                                                       \
  }
#define FROM_HALF_EXACT_ALL_MODES(D, n)                                                  \
  FROM_HALF_EXACT(D, n, )                                                                \
  FROM_HALF_EXACT(D, n, _rte)                                                            \
  FROM_HALF_EXACT(D, n, _rtz)                                                            \
  FROM_HALF_EXACT(D, n, _rtp)                                                            \
  FROM_HALF_EXACT(D, n, _rtn)

HALF_EACH_WIDTH(FROM_HALF_EXACT_ALL_MODES, float)
HALF_EACH_WIDTH(FROM_HALF_EXACT_ALL_MODES, double)
