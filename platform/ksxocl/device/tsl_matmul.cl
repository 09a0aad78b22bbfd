// Matrix-product builtins of the graph compiler's kernels.
//
// One work item computes one row r = get_global_id(1) of a 32-column block
// g = get_global_id(0): acc[j] += sum over k of A[r * rowA + k] * B[k * rowB + 32 g + j].
// The operand pointers arrive already advanced to the work item's batch matrix. Rows at
// or past M (the global size rounds M up to 32) change nothing; no builtin here uses a
// barrier, so they may simply return. The work-group caches the kernels pass are not
// needed by these bodies.
#include "tsl_types.h"

// Accumulates the columns [first, first + width) of B over k in [k0, k1).
#define TSL_ACCUMULATE(T, acc, pa, pb, r, rowA, rowB, first, width, k0, k1)              \
  for (int k = (k0); k < (k1); ++k) {                                                   \
    const T a = (pa)[(long)(r) * (rowA) + k];                                           \
    __global const T *row = (pb) + (long)k * (rowB) + (first);                          \
    for (int j = 0; j < (width); ++j)                                                   \
      (acc)[j] = tsl_mad((acc)[j], a, row[j]);                                          \
  }

// The same, k from k1 - 1 down to k0.
#define TSL_ACCUMULATE_DOWN(T, acc, pa, pb, r, rowA, rowB, first, width, k0, k1)         \
  for (int k = (k1) - 1; k >= (k0); --k) {                                              \
    const T a = (pa)[(long)(r) * (rowA) + k];                                           \
    __global const T *row = (pb) + (long)k * (rowB) + (first);                          \
    for (int j = 0; j < (width); ++j)                                                   \
      (acc)[j] = tsl_mad((acc)[j], a, row[j]);                                          \
  }

#define TSL_INIT_ALLOCA(T, C)                                                            \
  void TSL_NAME(InitAlloca, P##C##i##C)(__private T * array, int count, T value) {      \
    for (int i = 0; i < count; ++i)                                                     \
      array[i] = value;                                                                 \
  }
TSL_ALL_TYPES(TSL_INIT_ALLOCA)
// The half-precision products keep their accumulators as pairs of ints.
TSL_INIT_ALLOCA(int2, Dv2_i)

// Part1 covers k below K - K mod 4, the LastnMAD steps the remaining n terms.
#define TSL_MATMUL32(T, C)                                                               \
  void TSL_NAME(MatMul32_Real_Part1,                                                    \
                PU8CLglobal##C##PU8CLglobal##C##PU8CLglobal##C##iiiiiiPU7CLlocalDv4_##C##iP##C)( \
      __global const T *pa, __global const T *pb, __global const T *unusedA, int M, int K, \
      int N, int rowA, int rowB, int unusedRowB, __local T##4 *cache, int blockWidth,     \
      __private T *acc) {                                                               \
    const int r = (int)get_global_id(1);                                                \
    if (r >= M)                                                                         \
      return;                                                                           \
    const long first = 32 * (long)get_global_id(0);                                     \
    /* Odd rows walk k downwards: the rows of B the previous work item read last are */ \
    /* the ones still in the cache. */                                                  \
    const int kEnd = K - K % 4;                                                         \
    if (r % 2 == 0) {                                                                   \
      TSL_ACCUMULATE(T, acc, pa, pb, r, rowA, rowB, first, 32, 0, kEnd)                    \
    } else {                                                                            \
      TSL_ACCUMULATE_DOWN(T, acc, pa, pb, r, rowA, rowB, first, 32, 0, kEnd)               \
    }                                                                                   \
  }                                                                                     \
  TSL_MATMUL32_LAST(T, C, 1)                                                            \
  TSL_MATMUL32_LAST(T, C, 2)                                                            \
  TSL_MATMUL32_LAST(T, C, 3)
#define TSL_MATMUL32_LAST(T, C, n)                                                       \
  void TSL_NAME(MatMul32_Real_Part2_Last##n##MAD,                                       \
                PU8CLglobal##C##PU8CLglobal##C##P##C##iiiiPU7CLlocalDv4_##C##i)(        \
      __global const T *pa, __global const T *pb, __private T *acc, int M, int K,        \
      int rowA, int rowB, __local T##4 *cache, int blockWidth) {                        \
    const int r = (int)get_global_id(1);                                                \
    if (r >= M)                                                                         \
      return;                                                                           \
    const long first = 32 * (long)get_global_id(0);                                     \
    TSL_ACCUMULATE(T, acc, pa, pb, r, rowA, rowB, first, 32, K - n, K)                     \
  }
TSL_REAL_TYPES(TSL_MATMUL32)

// The last N mod 32 columns, from column `first` = 32 (N / 32), over all k.
#define TSL_STRIPE(T, C, name)                                                           \
  void TSL_NAME(name, PU8CLglobal##C##PU8CLglobal##C##P##C##iiiiiiPU7CLlocal##C)(        \
      __global const T *pa, __global const T *pb, __private T *acc, int M, int K,        \
      int rowA, int rowB, int width, int first, __local T *cache) {                     \
    const int r = (int)get_global_id(1);                                                \
    if (r >= M)                                                                         \
      return;                                                                           \
    TSL_ACCUMULATE(T, acc, pa, pb, r, rowA, rowB, first, width, 0, K)                      \
  }
#define TSL_STRIPES_REAL(T, C)                                                           \
  TSL_STRIPE(T, C, MatMul_Stripe_Real) TSL_STRIPE(T, C, MMS_Real_ASyncCopy)
#define TSL_STRIPES_COMPLEX(T, C)                                                        \
  TSL_STRIPE(T, C, MatMul_Stripe_Complex) TSL_STRIPE(T, C, MMS_Complex_ASyncCopy)
TSL_REAL_TYPES(TSL_STRIPES_REAL)
TSL_COMPLEX_TYPES(TSL_STRIPES_COMPLEX)

// out[r * columns + first + j] := acc[j]. The one and zero arguments (a scale and an
// addend the product would take) are passed as 1 and 0 and not applied.
#define TSL_STORE_BODY(T, first, width)                                                   \
  const int r = (int)get_global_id(1);                                                  \
  if (r >= M)                                                                           \
    return;                                                                             \
  __global T *row = out + (long)r * columns + (first);                                  \
  for (int j = 0; j < (width); ++j)                                                     \
    row[j] = acc[j];
#define TSL_STORE32(T, C)                                                                \
  void TSL_NAME(MatMul32_Real_StoreResult, PU8CLglobal##C##P##C##iii##C##C)(             \
      __global T *out, __private const T *acc, int M, int columns, int blockWidth,       \
      T one, T zero) {                                                                  \
    TSL_STORE_BODY(T, 32 * (long)get_global_id(0), blockWidth)                           \
  }
#define TSL_STORE_STRIPE(T, C, name)                                                     \
  void TSL_NAME(name, PU8CLglobal##C##P##C##iiii##C##C)(                                 \
      __global T *out, __private const T *acc, int M, int columns, int first, int width, \
      T one, T zero) {                                                                  \
    TSL_STORE_BODY(T, first, width)                                                      \
  }
#define TSL_STORE_STRIPE_REAL(T, C) TSL_STORE_STRIPE(T, C, MatMul_Stripe_StoreResult_Real)
#define TSL_STORE_STRIPE_COMPLEX(T, C)                                                   \
  TSL_STORE_STRIPE(T, C, MatMul_Stripe_StoreResult_Complex)
TSL_REAL_TYPES(TSL_STORE32)
TSL_REAL_TYPES(TSL_STORE_STRIPE_REAL)
TSL_COMPLEX_TYPES(TSL_STORE_STRIPE_COMPLEX)

// out[r] = sum over k of A[r * K + k] * x[k] for every r < M: each work item takes the
// rows r = id, id + global size, ..., so any global size covers every row.
#define TSL_MATVEC(T, C, name)                                                           \
  void TSL_NAME(name, PU8CLglobal##C##PU8CLglobal##C##PU8CLglobal##C##ll)(               \
      __global const T *a, __global const T *x, __global T *out, long M, long K) {       \
    const long step = (long)get_global_size(0);                                         \
    for (long r = (long)get_global_id(0); r < M; r += step) {                           \
      T sum = (T)0;                                                                     \
      for (long k = 0; k < K; ++k)                                                      \
        sum = tsl_mad(sum, a[r * K + k], x[k]);                                         \
      out[r] = sum;                                                                     \
    }                                                                                   \
  }
#define TSL_MATVEC_REAL(T, C)                                                            \
  TSL_MATVEC(T, C, MatrixVectorProductRowSzMultilpeOf4)                                 \
  TSL_MATVEC(T, C, MatrixVectorProductAnySize)
#define TSL_MATVEC_COMPLEX(T, C)                                                         \
  TSL_MATVEC(T, C, MatrixVectorProductComplexRowSzMultilpeOf4)                          \
  TSL_MATVEC(T, C, MatrixVectorProductComplexAnySize)
TSL_REAL_TYPES(TSL_MATVEC_REAL)
TSL_COMPLEX_TYPES(TSL_MATVEC_COMPLEX)
