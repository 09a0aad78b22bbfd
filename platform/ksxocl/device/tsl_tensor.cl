// Tensor-shaping builtins of the graph compiler's kernels: column expansion, the LRN
// scale, joins and the Winograd F(2x2, 3x3) input and output transforms.
#include "tsl_types.h"

// Column expansion. Work item (p, l, n) = global ids 0, 1, 2, p = oy ow + ox:
// channel c = l / (kH kW), ky = (l / kW) mod kH, kx = l mod kW; it writes
// out[l stride + n P + p] := input(n, c, oy sH - pH + ky, ox sW - pW + kx), 0 outside
// the input. The plain form's rows are P long per batch item; the aligned form's rows
// are `alignedP` long, with zeros past P.
#define TSL_COLUMNS_PARAMS(T)                                                            \
  __global const T *in, __constant int *sizes, __constant int *strides, int kW, int kH,  \
      int ow, int oh, int sW, int sH, int pW, int pH, int P, int alignedP, __global T *out
#define TSL_COLUMNS_BODY(T, rowLength)                                                   \
  const int p = (int)get_global_id(0), l = (int)get_global_id(1);                       \
  const int n = (int)get_global_id(2);                                                  \
  __global T *target = out + (long)l * (rowLength) + (long)n * P + p;                   \
  if (p >= P) {                                                                         \
    *target = (T)0;                                                                     \
    return;                                                                             \
  }                                                                                     \
  const int c = l / (kH * kW), ky = (l / kW) % kH, kx = l % kW;                         \
  /* p mod ow as p - oy ow: a remainder beside its quotient would be rewritten */     \
  /* through a frozen p, and the stores would no longer be seen side by side. */        \
  const int oy = p / ow;                                                                \
  const int y = oy * sH - pH + ky, x = (p - oy * ow) * sW - pW + kx;                    \
  *target = y < 0 || y >= sizes[2] || x < 0 || x >= sizes[3]                            \
                ? (T)0                                                                  \
                : in[(long)n * strides[0] + (long)c * strides[1] + (long)y * strides[2] + \
                     (long)x * strides[3]];
#define TSL_COLUMNS_NAME(base, C)                                                        \
  TSL_NAME(base, PU8CLglobal##C##PU10CLconstantiPU10CLconstantiiiiiiiiiiiPU8CLglobal##C)
#define TSL_COLUMNS(T, C)                                                                \
  void TSL_COLUMNS_NAME(Tensor2ColVectors, C)(TSL_COLUMNS_PARAMS(T)) {                   \
    TSL_COLUMNS_BODY(T, (long)P * get_global_size(2))                                   \
  }                                                                                     \
  void TSL_COLUMNS_NAME(Tensor2AlignedColVectors, C)(TSL_COLUMNS_PARAMS(T)) {            \
    TSL_COLUMNS_BODY(T, alignedP)                                                       \
  }
TSL_ALL_TYPES(TSL_COLUMNS)

// LRN scale over a [N, C, H, W] tensor. Work item (n, y, x) writes, for every channel
// c, 1 + (alpha / size) * sum of in[n, c', y, x]^2 over the channels c' from
// c - (size - 1) / 2 to c + size / 2 that exist.
#if __SIZEOF_POINTER__ == 8
#define TSL_INDEX long
#define TSL_INDEX_CODES lllll
#else
#define TSL_INDEX int
#define TSL_INDEX_CODES iiiii
#endif
#define TSL_LRN_NAME2(C, I) TSL_NAME(LRN_Compute_Scaled_Values, PU8CLglobal##C##PU8CLglobal##C##I##C##C)
#define TSL_LRN_NAME(C, I) TSL_LRN_NAME2(C, I)
#define TSL_LRN(T, C)                                                                    \
  void TSL_LRN_NAME(C, TSL_INDEX_CODES)(__global T *out, __global const T *in,           \
                                        TSL_INDEX W, TSL_INDEX H, TSL_INDEX channels,    \
                                        TSL_INDEX N, TSL_INDEX size, T alphaOverSize,    \
                                        T one) {                                        \
    const long id = (long)get_global_id(0);                                             \
    const long plane = (long)H * W;                                             \
    if (id >= (long)N * plane)                                                          \
      return;                                                                           \
    const long base = (id / plane) * channels * plane + id % plane;                     \
    const long before = (size - 1) / 2, after = size / 2;                               \
    for (long c = 0; c < channels; ++c) {                                               \
      float sum = 0.0f;                                                                 \
      const long first = max(c - before, 0L), last = min(c + after, (long)channels - 1); \
      for (long k = first; k <= last; ++k) {                                            \
        const float v = (float)in[base + k * plane];                                    \
        sum += v * v;                                                                   \
      }                                                                                 \
      out[base + c * plane] = (T)((float)one + (float)alphaOverSize * sum);             \
    }                                                                                   \
  }
TSL_LRN(half, Dh)
TSL_LRN(float, f)

// Joins along `axis` of two four-dimensional operands a and b (extents a and b on the
// axis), for output axis positions o in [0, a + b):
// - stride s = 0: a[0:off], then b, then a[off:];
// - stride s > 0: a[0:off], then k groups of b[i] followed by the next s slices of a
//   (the last group takes what is left of a, at most s), then the rest of a, then
//   b[k:].
// Work item t covers the coordinates of the index table, L = index[axis] positions on
// the axis; it writes the output positions o = t_axis, t_axis + L, ... so that every
// output element is written whatever L is.
static inline int tsl_join_source(int o, int a, int b, int off, int s, int k, bool *fromB) {
  *fromB = false;
  if (o < off)
    return o;
  int j = o - off;
  if (s == 0) {
    if (j < b) {
      *fromB = true;
      return j;
    }
    return off + j - b;
  }
  if (k > 0) {
    const int lastA = min(s, max(a - off - (k - 1) * s, 0));
    const int interleaved = (k - 1) * (s + 1) + 1 + lastA;
    if (j < interleaved) {
      const int group = j / (s + 1), r = j % (s + 1);
      if (r == 0) {
        *fromB = true;
        return group;
      }
      return off + group * s + r - 1;
    }
    j -= interleaved;
  }
  const int restA = max(a - off - k * s, 0);
  if (j < restA)
    return off + k * s + j;
  *fromB = true;
  return k + j - restA;
}

#define TSL_JOIN_NAME(base, C)                                                           \
  TSL_NAME(base, PU8CLglobal##C##PU8CLglobal##C##PU10CLconstantiPU10CLconstanti##\
PU10CLconstantiPU10CLconstantiiiiiiiPU8CLglobal##C)
#define TSL_JOIN(T, C, base)                                                             \
  void TSL_JOIN_NAME(base, C)(                                                          \
      __global const T *inA, __global const T *inB, __constant int *aStrides,           \
      __constant int *bStrides, __constant int *outStrides, __constant int *index,      \
      int a, int b, int axis, int off, int s, int k, __global T *out) {                 \
    long t = (long)get_global_id(0);                                                    \
    int coord[4];                                                                       \
    for (int d = 3; d >= 0; --d) {                                                      \
      coord[d] = (int)(t % index[d]);                                                   \
      t /= index[d];                                                                    \
    }                                                                                   \
    if (t != 0 || index[axis] <= 0)                                                     \
      return;                                                                           \
    for (int o = coord[axis]; o < a + b; o += index[axis]) {                            \
      bool fromB;                                                                       \
      const int source = tsl_join_source(o, a, b, off, s, k, &fromB);                   \
      long outAt = 0, inAt = 0;                                                         \
      __constant int *inStrides = fromB ? bStrides : aStrides;                          \
      for (int d = 0; d < 4; ++d) {                                                     \
        const int at = d == axis ? o : coord[d];                                        \
        outAt += (long)at * outStrides[d];                                              \
        inAt += (long)(d == axis ? source : coord[d]) * inStrides[d];                   \
      }                                                                                 \
      out[outAt] = fromB ? inB[inAt] : inA[inAt];                                       \
    }                                                                                   \
  }
#define TSL_JOINS(T, C)                                                                  \
  TSL_JOIN(T, C, TensorJoinAppend) TSL_JOIN(T, C, TensorJoinPrepend)                     \
  TSL_JOIN(T, C, TensorJoinStride0) TSL_JOIN(T, C, TensorJoin)
TSL_ALL_TYPES(TSL_JOINS)

// Winograd F(2x2, 3x3), matching the folded filter transform U = G g G^T stored as
// element e = i + 4 j (row i, column j of the 4x4 tile).
// V transform: work item id = c T + t (T = tilesH tilesW tiles, t = ty tilesW + tx)
// reads the 4x4 patch d at rows 2 ty - pH + i, columns 2 tx - pW + j (0 outside) and
// writes V = B^T d B at e C T + c T + t.
#define TSL_WINOGRAD_V(T, C)                                                             \
  void TSL_NAME(Tensor2WinoGradVTransform, PU8CLglobal##C##iiiiiiiiiPU8CLglobal##C)(     \
      __global const T *in, int channels, int H, int W, int pW, int pH, int tile,       \
      int step, int tilesW, int tilesH, __global T *out) {                              \
    const int tiles = tilesW * tilesH;                                                  \
    const int id = (int)get_global_id(0);                                               \
    if (id >= channels * tiles)                                                         \
      return;                                                                           \
    /* Remainders as differences and the stores at e C T + id (= (e C + c) T + t): */  \
    /* see the column expansion. */                                                     \
    const int c = id / tiles, t = id - c * tiles, ty = t / tilesW;                      \
    const int y0 = 2 * ty - pH, x0 = 2 * (t - ty * tilesW) - pW;                        \
    const long plane = (long)channels * tiles, item = (long)get_global_id(0);            \
    float d[4][4], m[4][4];                                                             \
    for (int i = 0; i < 4; ++i)                                                         \
      for (int j = 0; j < 4; ++j) {                                                     \
        const int y = y0 + i, x = x0 + j;                                               \
        d[i][j] = y < 0 || y >= H || x < 0 || x >= W                                    \
                      ? 0.0f                                                            \
                      : (float)in[((long)c * H + y) * W + x];                           \
      }                                                                                 \
    for (int j = 0; j < 4; ++j) { /* B^T d, column by column */                         \
      m[0][j] = d[0][j] - d[2][j];                                                      \
      m[1][j] = d[1][j] + d[2][j];                                                      \
      m[2][j] = d[2][j] - d[1][j];                                                      \
      m[3][j] = d[1][j] - d[3][j];                                                      \
    }                                                                                   \
    for (int i = 0; i < 4; ++i) { /* (B^T d) B, row by row */                           \
      const float v[4] = {m[i][0] - m[i][2], m[i][1] + m[i][2], m[i][2] - m[i][1],      \
                          m[i][1] - m[i][3]};                                           \
      for (int j = 0; j < 4; ++j)                                                       \
        out[(long)(i + 4 * j) * plane + item] = (T)v[j];                                \
    }                                                                                   \
  }
// A transform: work item id = k T + t reads the 16 products m[e] at e K T + k T + t
// and writes Y = A^T m A to out[k, 2 ty + u, 2 tx + v] of a (2 tilesH) x (2 tilesW)
// plane.
#define TSL_WINOGRAD_A(T, C)                                                             \
  void TSL_NAME(Tensor2WinoGradATransform, PU8CLglobal##C##iiiiPU8CLglobal##C)(          \
      __global const T *in, int tiles, int tilesW, int tilesH, int K, __global T *out) { \
    const int id = (int)get_global_id(0);                                               \
    if (id >= K * tiles)                                                                \
      return;                                                                           \
    /* As in the V transform: the loads at e K T + id (= (e K + k) T + t). */           \
    const int k = id / tiles, t = id - k * tiles;                                       \
    const long products = (long)K * tiles, item = (long)get_global_id(0);               \
    float m[4][4], r[2][4];                                                             \
    for (int i = 0; i < 4; ++i)                                                         \
      for (int j = 0; j < 4; ++j)                                                       \
        m[i][j] = (float)in[(long)(i + 4 * j) * products + item];                       \
    for (int j = 0; j < 4; ++j) {                                                       \
      r[0][j] = m[0][j] + m[1][j] + m[2][j];                                            \
      r[1][j] = m[1][j] - m[2][j] - m[3][j];                                            \
    }                                                                                   \
    const int width = 2 * tilesW;                                                       \
    __global T *plane = out + (long)k * (2 * tilesH) * width;                           \
    const int ty = t / tilesW, y = 2 * ty, x = 2 * (t - ty * tilesW);                   \
    for (int u = 0; u < 2; ++u) {                                                       \
      plane[(long)(y + u) * width + x] = (T)(r[u][0] + r[u][1] + r[u][2]);              \
      plane[(long)(y + u) * width + x + 1] = (T)(r[u][1] - r[u][2] - r[u][3]);          \
    }                                                                                   \
  }
#define TSL_WINOGRAD(T, C) TSL_WINOGRAD_V(T, C) TSL_WINOGRAD_A(T, C)
TSL_WINOGRAD(half, Dh)
TSL_WINOGRAD(float, f)
