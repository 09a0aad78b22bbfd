// Convolutions that take the tiled FFT form run end to end: the input's tile
// spectra, the complex product with the host-transformed filters and the inverse
// transform, against a direct convolution in double.
#include <cmath>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "DirectConvolution.h"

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

    const ConvolutionReference expected =
        ConvolveDirectly(image, filter, {c.C, c.K, c.side, c.side, c.r, c.r, 1, c.r / 2});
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
