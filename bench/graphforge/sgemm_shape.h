// The matrix product of the SGEMM benchmark, C[M, N] = A[M, K] B[K, N] in f32, row
// major, read from "m= n= k=" arguments (1024 each by default), and its inputs.
#ifndef BENCH_GRAPHFORGE_SGEMM_SHAPE_H
#define BENCH_GRAPHFORGE_SGEMM_SHAPE_H

#include "bench_common.h"

struct SgemmShape {
  uint64_t m = 1024, n = 1024, k = 1024;

  double Flops() const { return 2.0 * double(m) * double(n) * double(k); }

  static SgemmShape FromArguments(int argc, char **argv) {
    SgemmShape s;
    s.m = bench::Argument(argc, argv, "m", s.m);
    s.n = bench::Argument(argc, argv, "n", s.n);
    s.k = bench::Argument(argc, argv, "k", s.k);
    return s;
  }
};

inline std::vector<float> SgemmA(const SgemmShape &s) { return bench::Pattern(s.m * s.k, 3); }
inline std::vector<float> SgemmB(const SgemmShape &s) { return bench::Pattern(s.k * s.n, 4); }

#endif // BENCH_GRAPHFORGE_SGEMM_SHAPE_H
