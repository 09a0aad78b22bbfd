#include "ConvolutionCheck.h"
#include "kernel_records.h"

#include <algorithm>
#include <cmath>

std::vector<double> DirectConvolution(const ConvCase &c, const std::vector<float> &input,
                                      const std::vector<float> &filter) {
  const uint64_t oh = (c.h + 2 * c.pad - c.kh) / c.stride + 1;
  const uint64_t ow = (c.w + 2 * c.pad - c.kw) / c.stride + 1;
  std::vector<double> out(c.k * oh * ow);
  for (uint64_t k = 0; k < c.k; ++k)
    for (uint64_t oy = 0; oy < oh; ++oy)
      for (uint64_t ox = 0; ox < ow; ++ox) {
        double sum = 0;
        for (uint64_t ch = 0; ch < c.c; ++ch)
          for (uint64_t ky = 0; ky < c.kh; ++ky)
            for (uint64_t kx = 0; kx < c.kw; ++kx) {
              const int64_t y = int64_t(oy * c.stride + ky) - int64_t(c.pad);
              const int64_t x = int64_t(ox * c.stride + kx) - int64_t(c.pad);
              if (y < 0 || x < 0 || y >= int64_t(c.h) || x >= int64_t(c.w))
                continue;
              sum += double(input[(ch * c.h + uint64_t(y)) * c.w + uint64_t(x)]) *
                     double(filter[((k * c.c + ch) * c.kh + ky) * c.kw + kx]);
            }
        out[(k * oh + oy) * ow + ox] = c.relu ? std::max(sum, 0.0) : sum;
      }
  return out;
}

std::vector<std::string> RecordDescriptions(const KernelGraph *graph) {
  std::vector<std::string> descriptions;
  for (const KernelNode *record : ReachableRecords(graph))
    descriptions.push_back(record->description ? record->description : "");
  return descriptions;
}

ksxtenraTensor *ConvolutionTest::Convolve(const ConvCase &c, const std::vector<float> &filter,
                                          ksxtenraTensor **input) {
  *input = Input(Desc(KSXTENRA_TYPE_F32, {c.n, c.c, c.h, c.w}));
  ksxtenraTensor *f = Fixed(Desc(KSXTENRA_TYPE_F32, {c.k, c.c, c.kh, c.kw}), filter.data());
  const uint32_t stride[2] = {c.stride, c.stride}, pad[2] = {c.pad, c.pad};
  int status = -1;
  ksxtenraTensor *conv =
      Keep(ksxtenraNodeAddConvolution2d(FromInput(*input), f, stride, pad, &status));
  EXPECT_NE(conv, nullptr) << "creator status " << status;
  return conv;
}

void ConvolutionTest::Check(const ConvCase &c, KernelGraph **graphOut) {
  SCOPED_TRACE(c.name);
  std::vector<float> input(c.c * c.h * c.w), filter(c.k * c.c * c.kh * c.kw);
  // Quarters: products and sums stay exact enough for a tight bound.
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = float(int((i * 5 + 1) % 13) - 6) / 4.0f;
  for (size_t i = 0; i < filter.size(); ++i)
    filter[i] = float(int((i * 11 + 7) % 9) - 4) / 4.0f;
  ksxtenraTensor *in = nullptr;
  ksxtenraTensor *conv = Convolve(c, filter, &in);
  ASSERT_NE(conv, nullptr);
  ksxtenraTensor *output = c.relu ? Unary(conv, KSXTENRA_UNARY_RELU) : conv;
  int status = -1;
  KernelGraph *graph = Create({output}, &status);
  ASSERT_NE(graph, nullptr) << status;
  if (graphOut)
    *graphOut = graph;
  std::vector<double> expected = DirectConvolution(c, input, filter);
  const size_t guard = 8;
  std::vector<float> poison(expected.size() + guard, -7777.0f);
  cl_mem out = Buffer(poison.data(), poison.size() * 4);
  ASSERT_EQ(Run(graph, Bind({{in, Buffer(input.data(), input.size() * 4)}}), {out}), 0);
  std::vector<float> got = ReadAs<float>(out, poison.size());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(got[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << "at " << i;
  for (size_t i = expected.size(); i < got.size(); ++i)
    ASSERT_EQ(got[i], -7777.0f) << "written past the end at " << i;
}
