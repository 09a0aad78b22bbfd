// Half-precision products and convolutions run end to end: main blocks by the
// generated half-precision steps, stripes, matrix-vector products and stores by the
// device library's half variants. Small integers keep every sum exact in half, so
// most results are compared exactly with a reference in double.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "DirectConvolution.h"
#include "HostProduct.h"

namespace {

constexpr double kPoison = -1234.0;
constexpr size_t kGuard = 8;

/// Integers in [-range, range]; half holds them and their sums exactly.
std::vector<double> SmallIntegers(size_t count, unsigned seed, int range) {
  std::vector<double> v(count);
  uint32_t state = seed * 2654435761u + 7;
  for (double &x : v) {
    state = state * 1664525u + 1013904223u;
    x = double(int((state >> 16) % uint32_t(2 * range + 1)) - range);
  }
  return v;
}

/// Values in [-1, 1] that half holds exactly.
std::vector<double> HalfUniform(size_t count, unsigned seed) {
  std::vector<double> v(count);
  uint32_t state = seed * 2246822519u + 3;
  for (double &x : v) {
    state = state * 1664525u + 1013904223u;
    x = double(static_cast<_Float16>(float(state >> 8) / float(1u << 24) * 2.0f - 1.0f));
  }
  return v;
}

std::vector<_Float16> ToHalves(const std::vector<double> &values) {
  std::vector<_Float16> h(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    h[i] = static_cast<_Float16>(values[i]);
  return h;
}

class HalfPrecision : public DeviceTest {
protected:
  ksxtenraTensor *HalfInput(std::initializer_list<uint64_t> dims) {
    return Input(Desc(KSXTENRA_TYPE_F16, dims));
  }
  cl_mem HalfBuffer(const std::vector<double> &values) {
    std::vector<_Float16> h = ToHalves(values);
    return Buffer(h.data(), h.size() * 2);
  }

  /// Runs a one-output graph of half results; the guard past the end must keep
  /// its poison.
  std::vector<double> RunF16(ksxtenraTensor *output, size_t count,
                             std::initializer_list<std::pair<ksxtenraTensor *, cl_mem>> inputs) {
    int status = -1;
    KernelGraph *graph = Create({output}, &status);
    EXPECT_NE(graph, nullptr) << status;
    if (!graph)
      return {};
    std::vector<_Float16> poison(count + kGuard, static_cast<_Float16>(kPoison));
    cl_mem out = Buffer(poison.data(), poison.size() * 2);
    EXPECT_EQ(Run(graph, Bind(inputs), {out}), 0);
    std::vector<_Float16> got = ReadAs<_Float16>(out, count + kGuard);
    std::vector<double> values(count);
    for (size_t i = 0; i < got.size(); ++i) {
      if (i < count)
        values[i] = double(got[i]);
      else
        EXPECT_EQ(double(got[i]), kPoison) << "written past the end at " << i;
    }
    return values;
  }

  /// Within `unit` x (the sum of absolute terms + 1) of the reference; unit 0 asks
  /// for the exact value.
  static void ExpectClose(const std::vector<double> &got, const std::vector<double> &expected,
                          const std::vector<double> &terms, double unit) {
    ASSERT_EQ(got.size(), expected.size());
    unsigned mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (!(std::fabs(got[i] - expected[i]) <= unit * (terms[i] + 1.0)) && ++mismatches <= 5)
        ADD_FAILURE() << "at " << i << ": " << got[i] << " expected " << expected[i];
    EXPECT_EQ(mismatches, 0u);
  }
};

struct ProductCase {
  uint64_t batch, M, K, N;
  bool rounded; ///< values of [-1, 1] instead of small integers
};

// Inner extents that take Part1 alone (4, 64), Part1 by elements (5, 7, 65, 67) and
// each last step; rows below, at and past one block of 32; columns of whole blocks
// (32, 64), main and stripe (40), stripe only (20) and one (matrix-vector). Small
// integers give exact sums; values of [-1, 1] round in half at every step.
TEST_F(HalfPrecision, Products) {
  const ProductCase cases[] = {
      {2, 1, 4, 32, false},   {2, 31, 5, 40, false},  {2, 33, 6, 64, false},
      {2, 1, 7, 40, false},   {2, 31, 64, 64, false}, {2, 33, 65, 40, false},
      {2, 31, 67, 32, false}, {2, 33, 67, 40, false}, {2, 33, 7, 20, false},
      {2, 33, 65, 1, false},  {0, 31, 6, 1, false},   {0, 33, 64, 40, false},
      {2, 33, 67, 40, true},  {0, 64, 64, 64, true},  {0, 100, 65, 1, true},
  };
  for (const ProductCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "batch " << c.batch << " M " << c.M << " K " << c.K
                                      << " N " << c.N << (c.rounded ? " rounded" : " exact"));
    const uint64_t planes = c.batch ? c.batch : 1;
    const std::vector<double> a = c.rounded ? HalfUniform(planes * c.M * c.K, 1)
                                            : SmallIntegers(planes * c.M * c.K, unsigned(c.K), 3);
    const std::vector<double> b = c.rounded
                                      ? HalfUniform(planes * c.K * c.N, 2)
                                      : SmallIntegers(planes * c.K * c.N, unsigned(c.N + c.M), 3);
    ksxtenraTensor *ia = c.batch ? HalfInput({c.batch, c.M, c.K}) : HalfInput({c.M, c.K});
    ksxtenraTensor *ib = c.batch ? HalfInput({c.batch, c.K, c.N}) : HalfInput({c.K, c.N});
    std::vector<double> got =
        RunF16(Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL), planes * c.M * c.N,
               {{ia, HalfBuffer(a)}, {ib, HalfBuffer(b)}});
    const ProductReference expected = HostProduct(a, b, planes, c.M, c.K, c.N);
    // Rounded: 2^-11 per step of the K-term sum.
    ExpectClose(got, expected.value, expected.terms, c.rounded ? double(c.K) * 0x1p-11 : 0.0);
  }
}

// add(matmul(A, B), C) as one multiply-add whose half accumulators start from C's
// rows (or one bias value per row), alone and under a relu that fuses the product
// into its chain.
TEST_F(HalfPrecision, FusedMultiplyAddsAndChains) {
  struct Case {
    const char *name;
    uint64_t M, K, N;
    bool rowBias, chained;
  } cases[] = {
      {"full addend, main and stripe", 33, 67, 40, false, false},
      {"row bias, whole blocks", 31, 64, 64, true, false},
      {"full addend in a chain", 33, 65, 40, false, true},
      {"row bias in a chain, stripe only", 33, 7, 20, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> a = SmallIntegers(c.M * c.K, 5, 3);
    const std::vector<double> b = SmallIntegers(c.K * c.N, 6, 3);
    std::vector<double> addend = SmallIntegers(c.M * c.N, 7, 3);
    ksxtenraTensor *ia = HalfInput({c.M, c.K}), *ib = HalfInput({c.K, c.N});
    ksxtenraTensor *product = Binary(FromInput(ia), FromInput(ib), KSXTENRA_BINARY_MATMUL);
    ksxtenraTensor *ic = nullptr, *term;
    std::vector<_Float16> bias;
    if (c.rowBias) {
      const std::vector<double> rows = SmallIntegers(c.M, 8, 3);
      bias = ToHalves(rows);
      for (uint64_t r = 0; r < c.M; ++r)
        for (uint64_t j = 0; j < c.N; ++j)
          addend[r * c.N + j] = rows[r];
      int status = -1;
      term = Keep(ksxtenraTensorBroadcast(Fixed(Desc(KSXTENRA_TYPE_F16, {c.M}), bias.data()), 1,
                                          c.N, &status));
      ASSERT_EQ(status, 0);
    } else {
      ic = HalfInput({c.M, c.N});
      term = FromInput(ic);
    }
    ksxtenraTensor *sum = Binary(product, term, KSXTENRA_BINARY_ADD);
    ksxtenraTensor *output = c.chained ? Unary(sum, KSXTENRA_UNARY_RELU) : sum;
    const size_t count = c.M * c.N;
    std::vector<double> got =
        c.rowBias ? RunF16(output, count, {{ia, HalfBuffer(a)}, {ib, HalfBuffer(b)}})
                  : RunF16(output, count,
                           {{ia, HalfBuffer(a)}, {ib, HalfBuffer(b)}, {ic, HalfBuffer(addend)}});
    ProductReference expected = HostProduct(a, b, 1, c.M, c.K, c.N, &addend);
    if (c.chained)
      for (double &v : expected.value)
        v = std::max(v, 0.0);
    ExpectClose(got, expected.value, expected.terms, 0.0);
  }
}

// Half-precision convolutions with a fixed filter: by column expansion, whose
// positions are padded to whole blocks of 32 and whose last block stores only the
// real positions (256 positions, already whole blocks; 400; 144 with columns long
// enough that single precision pads them too), and 14x14 inputs by the Winograd form.
TEST_F(HalfPrecision, Convolutions) {
  struct Case {
    const char *name;
    uint64_t side, C, K, r, pad;
    double unit; // 0: integer data, exact
  } cases[] = {
      {"256 positions", 16, 3, 8, 3, 1, 0.0},
      {"400 positions", 20, 2, 40, 3, 1, 0.0},
      {"144 positions, 702-long columns", 12, 78, 8, 3, 1, 0.0},
      {"Winograd 14x14", 14, 8, 16, 3, 1, 4 * 0x1p-11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool exact = c.unit == 0.0;
    const std::vector<double> image = exact ? SmallIntegers(c.C * c.side * c.side, 11, 1)
                                            : HalfUniform(c.C * c.side * c.side, 11);
    const std::vector<double> filter = exact ? SmallIntegers(c.K * c.C * c.r * c.r, 12, 1)
                                             : HalfUniform(c.K * c.C * c.r * c.r, 12);
    const std::vector<_Float16> filterHalves = ToHalves(filter);
    ksxtenraTensor *input = HalfInput({1, c.C, c.side, c.side});
    ksxtenraTensor *weights =
        Fixed(Desc(KSXTENRA_TYPE_F16, {c.K, c.C, c.r, c.r}), filterHalves.data());
    const uint32_t stride[2] = {1, 1};
    const uint32_t pad[2] = {uint32_t(c.pad), uint32_t(c.pad)};
    int status = -1;
    ksxtenraTensor *conv =
        Keep(ksxtenraNodeAddConvolution2d(FromInput(input), weights, stride, pad, &status));
    ASSERT_EQ(status, 0);
    const ConvolutionReference expected =
        ConvolveDirectly(image, filter, {c.C, c.K, c.side, c.side, c.r, c.r, 1, c.pad});
    std::vector<double> got = RunF16(conv, expected.value.size(), {{input, HalfBuffer(image)}});
    ExpectClose(got, expected.value, expected.terms, c.unit);
  }
}

} // namespace
