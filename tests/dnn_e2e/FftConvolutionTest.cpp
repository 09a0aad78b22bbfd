// Convolutions that take the tiled FFT form run end to end: the input's tile
// spectra, the complex product with the host-transformed filters and the inverse
// transform, against a direct convolution in double.
#include <cmath>
#include <string>
#include <vector>

#include "DeviceFixture.h"

namespace {

constexpr float kPoison = -7777.0f;
constexpr size_t kGuard = 8;

std::vector<float> Uniform(size_t count, unsigned seed) {
  std::vector<float> v(count);
  uint32_t state = seed * 2654435761u + 1;
  for (float &x : v) {
    state = state * 1664525u + 1013904223u;
    x = float(state >> 8) / float(1u << 24) * 2.0f - 1.0f;
  }
  return v;
}

struct DirectConvolution {
  std::vector<double> value; ///< [K, H, W]
  std::vector<double> terms; ///< the sum of the absolute products of each output
};

/// Stride 1, zero padding that keeps the extent (filter side `r`, padding r / 2).
DirectConvolution Convolve(const std::vector<float> &image, const std::vector<float> &filter,
                           uint64_t C, uint64_t K, uint64_t side, uint64_t r) {
  DirectConvolution out{std::vector<double>(K * side * side), std::vector<double>(K * side * side)};
  const int64_t pad = int64_t(r / 2), n = int64_t(side);
  for (uint64_t k = 0; k < K; ++k)
    for (int64_t y = 0; y < n; ++y)
      for (int64_t x = 0; x < n; ++x) {
        double sum = 0, terms = 0;
        for (uint64_t c = 0; c < C; ++c)
          for (int64_t i = 0; i < int64_t(r); ++i)
            for (int64_t j = 0; j < int64_t(r); ++j) {
              const int64_t sy = y + i - pad, sx = x + j - pad;
              if (sy < 0 || sx < 0 || sy >= n || sx >= n)
                continue;
              const double term = double(filter[((k * C + c) * r + uint64_t(i)) * r + uint64_t(j)]) *
                                  double(image[(c * side + uint64_t(sy)) * side + uint64_t(sx)]);
              sum += term;
              terms += std::fabs(term);
            }
        out.value[(k * side + uint64_t(y)) * side + uint64_t(x)] = sum;
        out.terms[(k * side + uint64_t(y)) * side + uint64_t(x)] = terms;
      }
  return out;
}

using FftConvolution = DeviceTest;

// 13x13 inputs with 3x3 filters (7x7 tiles; 40 planes make a launch that is not
// whole work-groups) and 27x27 inputs with 5x5 filters (11x11 tiles, one or two
// planes per work-group). The complex product between the transforms runs as a
// stripe over the 9 or 16 tiles, staged through work-group memory when C is a
// multiple of 8 and K of 32.
TEST_F(FftConvolution, AgainstDirectConvolution) {
  struct Case {
    uint64_t side, r, C, K;
  };
  std::vector<Case> cases;
  for (uint64_t C : {1, 3, 8, 40})
    for (uint64_t K : {8, 32})
      cases.push_back({13, 3, C, K});
  for (uint64_t C : {1, 2, 3})
    for (uint64_t K : {4, 32})
      cases.push_back({27, 5, C, K});
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.side << "x" << c.side << " C " << c.C << " K " << c.K);
    const std::vector<float> image = Uniform(c.C * c.side * c.side, unsigned(c.C * 7 + c.K));
    const std::vector<float> filter = Uniform(c.K * c.C * c.r * c.r, unsigned(c.C + c.K * 3));
    ksxtenraTensor *input = Input(Desc(KSXTENRA_TYPE_F32, {1, c.C, c.side, c.side}));
    ksxtenraTensor *weights = Fixed(Desc(KSXTENRA_TYPE_F32, {c.K, c.C, c.r, c.r}), filter.data());
    const uint32_t stride[2] = {1, 1};
    const uint32_t pad[2] = {uint32_t(c.r / 2), uint32_t(c.r / 2)};
    int status = -1;
    ksxtenraTensor *conv =
        Keep(ksxtenraNodeAddConvolution2d(FromInput(input), weights, stride, pad, &status));
    ASSERT_EQ(status, 0);
    KernelGraph *graph = Create({conv}, &status);
    ASSERT_NE(graph, nullptr) << status;
    ASSERT_NE(graph->outputs[0]->description, nullptr);
    EXPECT_NE(std::string(graph->outputs[0]->description).find("\nifft "), std::string::npos)
        << graph->outputs[0]->description;

    const size_t count = c.K * c.side * c.side;
    std::vector<float> poison(count + kGuard, kPoison);
    cl_mem out = Buffer(poison.data(), poison.size() * 4);
    ASSERT_EQ(Run(graph, Bind({{input, Buffer(image.data(), image.size() * 4)}}), {out}), 0);
    std::vector<float> got = ReadAs<float>(out, count + kGuard);
    for (size_t i = count; i < got.size(); ++i)
      EXPECT_EQ(got[i], kPoison) << "written past the end at " << i;

    const DirectConvolution expected = Convolve(image, filter, c.C, c.K, c.side, c.r);
    unsigned mismatches = 0;
    for (size_t i = 0; i < count; ++i) {
      // Single-precision transforms and product: a few float roundings of the
      // output's terms (about 2e-7 of them measured here).
      const double bound = 2e-6 * (expected.terms[i] + 1.0);
      if (!(std::fabs(got[i] - expected.value[i]) <= bound) && ++mismatches <= 5)
        ADD_FAILURE() << "at " << i << ": " << got[i] << " expected " << expected.value[i]
                      << " (terms " << expected.terms[i] << ")";
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

} // namespace
