// Pooling builtins. Kernels declare them under mangled names, so the element pointers
// say whether the type is unsigned ("h", "t", "j") while the two element values are
// always signed codes; unsigned types therefore compare and sum as unsigned.
//
// Output element o (the linear id argument) is plane o / (Hout Wout), row y and column
// x; its window starts at (y sy - py, x sx - px) and the inputs inside the input plane
// are folded from the start value. Average divides the sum of the window's inputs,
// taken in a wider type, by the full window product of the sizes table, padding
// included; integer averages are rounded to nearest, halves away from zero.
#include "tsl_types.h"

#define TSL_POOL_NAME(base, P, VC)                                                        \
  __ksxv___TSL_##base##__v_PU8CLglobal##P##PU8CLglobal##P##PU10CLconstantiPU10CLconstanti\
PU10CLconstantiPU10CLconstantiPU10CLconstantiiiiiii##VC##VC

#define TSL_POOL_PARAMS(T, V)                                                            \
  __global const T *in, __global T *out, __constant int *sizes, __constant int *strides, \
      __constant int *padding, __constant int *inStrides, __constant int *outStrides,   \
      int Hin, int Win, int C, int Hout, int Wout, int o, V start, V windowProduct

// Walks the window of output element o, folding each input with FOLD(acc, value).
#define TSL_POOL_WALK(T, A, FOLD)                                                        \
  const int plane = o / (Hout * Wout);                                                  \
  const int y = (o / Wout) % Hout, x = o % Wout;                                        \
  const int y0 = y * strides[0] - padding[0], x0 = x * strides[1] - padding[1];         \
  __global const T *base = in + (long)plane * inStrides[1];                             \
  for (int wy = 0; wy < sizes[0]; ++wy) {                                               \
    const int iy = y0 + wy;                                                             \
    if (iy < 0 || iy >= Hin)                                                            \
      continue;                                                                         \
    for (int wx = 0; wx < sizes[1]; ++wx) {                                             \
      const int ix = x0 + wx;                                                           \
      if (ix < 0 || ix >= Win)                                                          \
        continue;                                                                       \
      const A value = (A)base[(long)iy * inStrides[2] + ix * inStrides[3]];             \
      FOLD                                                                              \
    }                                                                                   \
  }                                                                                     \
  __global T *target =                                                                  \
      out + (long)plane * outStrides[1] + (long)y * outStrides[2] + x * outStrides[3];

#define TSL_MAX_POOL(T, V, P, VC)                                                           \
  void TSL_POOL_NAME(MaxPoolTensor, P, VC)(TSL_POOL_PARAMS(T, V)) {                       \
    T acc = (T)start;                                                                   \
    TSL_POOL_WALK(T, T, if (value > acc) acc = value;)                                  \
    *target = acc;                                                                      \
  }                                                                                     \
  void TSL_POOL_NAME(MinPoolTensor, P, VC)(TSL_POOL_PARAMS(T, V)) {                       \
    T acc = (T)start;                                                                   \
    TSL_POOL_WALK(T, T, if (value < acc) acc = value;)                                  \
    *target = acc;                                                                      \
  }

// Integer average: A is the wide sum type.
#define TSL_AVG_POOL_INT(T, V, P, VC, A)                                                    \
  void TSL_POOL_NAME(AvgPoolTensor, P, VC)(TSL_POOL_PARAMS(T, V)) {                       \
    A acc = (A)(T)start;                                                                \
    TSL_POOL_WALK(T, A, acc += value;)                                                  \
    const A count = (A)sizes[0] * (A)sizes[1];                                          \
    const bool negative = acc < (A)0;                                                   \
    const A rounded = ((negative ? -acc : acc) + count / 2) / count;                    \
    *target = (T)(negative ? -rounded : rounded);                                       \
  }
#define TSL_AVG_POOL_FLOAT(T, V, P, VC)                                                     \
  void TSL_POOL_NAME(AvgPoolTensor, P, VC)(TSL_POOL_PARAMS(T, V)) {                       \
    float acc = (float)start;                                                           \
    TSL_POOL_WALK(T, float, acc += value;)                                              \
    *target = (T)(acc / ((float)sizes[0] * (float)sizes[1]));                           \
  }

#define TSL_POOL_INT(T, V, P, VC, A) TSL_MAX_POOL(T, V, P, VC) TSL_AVG_POOL_INT(T, V, P, VC, A)
TSL_POOL_INT(char, char, c, c, int)
TSL_POOL_INT(uchar, char, h, c, uint)
TSL_POOL_INT(short, short, s, s, int)
TSL_POOL_INT(ushort, short, t, s, uint)
TSL_POOL_INT(int, int, i, i, long)
TSL_POOL_INT(uint, int, j, i, ulong)
TSL_MAX_POOL(half, half, Dh, Dh)
TSL_AVG_POOL_FLOAT(half, half, Dh, Dh)
TSL_MAX_POOL(float, float, f, f)
TSL_AVG_POOL_FLOAT(float, float, f, f)
