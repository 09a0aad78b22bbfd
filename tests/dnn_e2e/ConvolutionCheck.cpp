/*
 * Builds one convolution graph, runs it on the device and compares it with a direct host
 * convolution computed in double. Check generates the data, has Convolve create the records, adds
 * the optional relu on both sides, and then compares the output and the guard area behind it.
 */
#include "ConvolutionCheck.h"
#include "DirectConvolution.h"
#include "kernel_records.h"

#include <algorithm>
#include <cmath>

std::vector<std::string> RecordDescriptions(const KernelGraph *graph) {
  std::vector<std::string> descriptions;
  // A record may have no description, and building a std::string from a null pointer is undefined.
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
  // Sized for a single image: c.n is left out, so this check suits cases with n equal to 1.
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
  std::vector<double> expected =
      ConvolveDirectly(input, filter, {c.c, c.k, c.h, c.w, c.kh, c.kw, c.stride, c.pad}).value;
  if (c.relu)
    for (double &value : expected)
      value = std::max(value, 0.0);
  // The whole buffer is prefilled, so an output element never written fails too, not just a write
  // past the end. Eight maps of 10 by 10 make 800 values and 808 floats.
  const size_t guard = 8;
  std::vector<float> poison(expected.size() + guard, -7777.0f);
  cl_mem out = Buffer(poison.data(), poison.size() * 4);
  ASSERT_EQ(Run(graph, Bind({{in, Buffer(input.data(), input.size() * 4)}}), {out}), 0);
  std::vector<float> got = ReadAs<float>(out, poison.size());
  // The bound is relative for large values and absolute near zero: 1e-4 at 0, 1e-3 at 9.
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(got[i], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << "at " << i;
  for (size_t i = expected.size(); i < got.size(); ++i)
    ASSERT_EQ(got[i], -7777.0f) << "written past the end at " << i;
}
