// A direct convolution in double with the sum of the absolute terms of each
// output, which scales the tolerance of a result computed in another form.
#ifndef DNN_E2E_DIRECTCONVOLUTION_H
#define DNN_E2E_DIRECTCONVOLUTION_H

#include <cmath>
#include <cstdint>
#include <vector>

struct ConvolutionReference {
  std::vector<double> value; ///< [K, O, O]
  std::vector<double> terms; ///< the sum of the absolute products of each output
};

/// Input [C, side, side], filter [K, C, r, r], stride 1 and the given zero padding.
template <typename T>
ConvolutionReference ConvolveDirectly(const std::vector<T> &image, const std::vector<T> &filter,
                                      uint64_t C, uint64_t K, uint64_t side, uint64_t r,
                                      uint64_t pad) {
  const int64_t n = int64_t(side), p = int64_t(pad), o = n + 2 * p - int64_t(r) + 1;
  ConvolutionReference out;
  out.value.assign(K * uint64_t(o * o), 0.0);
  out.terms.assign(out.value.size(), 0.0);
  for (uint64_t k = 0; k < K; ++k)
    for (int64_t y = 0; y < o; ++y)
      for (int64_t x = 0; x < o; ++x) {
        double sum = 0, abs = 0;
        for (uint64_t c = 0; c < C; ++c)
          for (int64_t i = 0; i < int64_t(r); ++i)
            for (int64_t j = 0; j < int64_t(r); ++j) {
              const int64_t sy = y + i - p, sx = x + j - p;
              if (sy < 0 || sx < 0 || sy >= n || sx >= n)
                continue;
              const double t = double(filter[((k * C + c) * r + uint64_t(i)) * r + uint64_t(j)]) *
                               double(image[(c * side + uint64_t(sy)) * side + uint64_t(sx)]);
              sum += t;
              abs += std::fabs(t);
            }
        const uint64_t at = (k * uint64_t(o) + uint64_t(y)) * uint64_t(o) + uint64_t(x);
        out.value[at] = sum;
        out.terms[at] = abs;
      }
  return out;
}

#endif // DNN_E2E_DIRECTCONVOLUTION_H
