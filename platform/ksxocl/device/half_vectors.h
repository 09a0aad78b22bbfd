// Width helpers for the half builtins: each is written once for a width suffix n ("" for
// a scalar, else 2, 3, 4, 8 or 16) and generated for all of them.
#pragma once

#define HALF_EACH_WIDTH(X, T)                                                            \
  X(T, )                                                                                 \
  X(T, 2)                                                                                \
  X(T, 3)                                                                                \
  X(T, 4)                                                                                \
  X(T, 8)                                                                                \
  X(T, 16)

#define HALF_WIDTH_ 1
#define HALF_WIDTH_2 2
#define HALF_WIDTH_3 3
#define HALF_WIDTH_4 4
#define HALF_WIDTH_8 8
#define HALF_WIDTH_16 16

// Element-wise conversion of a value of width n to element type T (exact widenings, or
// nearest-even narrowings).
#define HALF_CONVERT_(x, T) ((T)(x))
#define HALF_CONVERT_2(x, T) __builtin_convertvector((x), T##2)
#define HALF_CONVERT_3(x, T) __builtin_convertvector((x), T##3)
#define HALF_CONVERT_4(x, T) __builtin_convertvector((x), T##4)
#define HALF_CONVERT_8(x, T) __builtin_convertvector((x), T##8)
#define HALF_CONVERT_16(x, T) __builtin_convertvector((x), T##16)

#define HALF_TO_FLOAT_(x) HALF_CONVERT_(x, float)
#define HALF_TO_FLOAT_2(x) HALF_CONVERT_2(x, float)
#define HALF_TO_FLOAT_3(x) HALF_CONVERT_3(x, float)
#define HALF_TO_FLOAT_4(x) HALF_CONVERT_4(x, float)
#define HALF_TO_FLOAT_8(x) HALF_CONVERT_8(x, float)
#define HALF_TO_FLOAT_16(x) HALF_CONVERT_16(x, float)
