// A matrix product in double with the sum of the absolute terms of each result,
// which scales the tolerance of a result computed at lower precision.
#ifndef DNN_E2E_HOSTPRODUCT_H
#define DNN_E2E_HOSTPRODUCT_H

#include <cmath>
#include <cstdint>
#include <vector>

struct ProductReference {
  std::vector<double> value; ///< [batch, M, N]
  std::vector<double> terms; ///< the addend's and products' absolute values, summed
};

/// C[z] = A[z] x B[z] (+ addend) for row-major [batch, M, K] x [batch, K, N].
template <typename T>
ProductReference HostProduct(const std::vector<T> &a, const std::vector<T> &b, uint64_t batch,
                             uint64_t M, uint64_t K, uint64_t N,
                             const std::vector<T> *addend = nullptr) {
  ProductReference out;
  out.value.assign(batch * M * N, 0.0);
  out.terms.assign(out.value.size(), 0.0);
  for (uint64_t z = 0; z < batch; ++z)
    for (uint64_t r = 0; r < M; ++r)
      for (uint64_t j = 0; j < N; ++j) {
        const uint64_t at = (z * M + r) * N + j;
        double sum = addend ? double((*addend)[at]) : 0.0, abs = std::fabs(sum);
        for (uint64_t k = 0; k < K; ++k) {
          const double t = double(a[(z * M + r) * K + k]) * double(b[(z * K + k) * N + j]);
          sum += t;
          abs += std::fabs(t);
        }
        out.value[at] = sum;
        out.terms[at] = abs;
      }
  return out;
}

#endif // DNN_E2E_HOSTPRODUCT_H
