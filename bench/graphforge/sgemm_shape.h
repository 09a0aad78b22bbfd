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

/// The largest error of 64 sampled entries of c = a b against the host's sums in
/// double, relative to the larger of 1 and the entry: each side's result is known
/// right on its own, whether or not the other side has one to compare.
inline double SampledHostError(const SgemmShape &s, const std::vector<float> &a,
                               const std::vector<float> &b, const std::vector<float> &c) {
  double largest = 0;
  for (uint64_t sample = 0; sample < 64; ++sample) {
    const uint64_t row = (sample * 7919) % s.m, column = (sample * 104729) % s.n;
    double sum = 0;
    for (uint64_t i = 0; i < s.k; ++i)
      sum += double(a[row * s.k + i]) * double(b[i * s.n + column]);
    const double error = std::fabs(c[row * s.n + column] - sum) / std::max(1.0, std::fabs(sum));
    largest = std::max(largest, error);
  }
  return largest;
}

/// Prints SampledHostError; false when it exceeds tolerance (a wrong result).
inline bool CheckAgainstHost(const SgemmShape &s, const std::vector<float> &a,
                             const std::vector<float> &b, const std::vector<float> &c,
                             double tolerance = 1e-4) {
  const double error = SampledHostError(s, a, b, c);
  std::printf("  max error of 64 sampled outputs against the host in double: %.2e%s\n", error,
              error <= tolerance ? "" : " (WRONG RESULT)");
  return error <= tolerance;
}

#endif // BENCH_GRAPHFORGE_SGEMM_SHAPE_H
