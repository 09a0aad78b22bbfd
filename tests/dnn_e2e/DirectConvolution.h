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

/// Input [C, H, W] and filter [K, C, KH, KW], one stride and one zero padding
/// for both axes.
struct ConvolutionShape {
  uint64_t C, K, H, W, KH, KW;
  uint64_t stride = 1, pad = 0;

  uint64_t OutH() const { return (H + 2 * pad - KH) / stride + 1; }
  uint64_t OutW() const { return (W + 2 * pad - KW) / stride + 1; }
};

template <typename T>
ConvolutionReference ConvolveDirectly(const std::vector<T> &image, const std::vector<T> &filter,
                                      const ConvolutionShape &s) {
  const uint64_t oh = s.OutH(), ow = s.OutW();
  ConvolutionReference out;
  out.value.assign(s.K * oh * ow, 0.0);
  out.terms.assign(out.value.size(), 0.0);
  for (uint64_t k = 0; k < s.K; ++k)
    for (uint64_t oy = 0; oy < oh; ++oy)
      for (uint64_t ox = 0; ox < ow; ++ox) {
        double sum = 0, abs = 0;
        for (uint64_t c = 0; c < s.C; ++c)
          for (uint64_t ky = 0; ky < s.KH; ++ky)
            for (uint64_t kx = 0; kx < s.KW; ++kx) {
              const int64_t y = int64_t(oy * s.stride + ky) - int64_t(s.pad);
              const int64_t x = int64_t(ox * s.stride + kx) - int64_t(s.pad);
              if (y < 0 || x < 0 || y >= int64_t(s.H) || x >= int64_t(s.W))
                continue;
              const double t = double(filter[((k * s.C + c) * s.KH + ky) * s.KW + kx]) *
                               double(image[(c * s.H + uint64_t(y)) * s.W + uint64_t(x)]);
              sum += t;
              abs += std::fabs(t);
            }
        const uint64_t at = (k * oh + oy) * ow + ox;
        out.value[at] = sum;
        out.terms[at] = abs;
      }
  return out;
}

#endif // DNN_E2E_DIRECTCONVOLUTION_H
