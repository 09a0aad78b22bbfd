// The half-precision matrix-product builtins on the device, called in the
// order a main-block kernel calls them (first part, second part, store) over a
// private accumulator and a local cache, against products in double. Integer
// data in -3..3 keeps every sum exact in half, so those runs compare bits.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "builtin_device_harness.h"
#include "folding/Folding.h"

namespace {

enum Arg { kA, kB, kC, kM, kK, kN, kStrideA, kStrideB, kStrideC, kCache, kWidth, kSums, kOne, kZero };

class MatMul16Steps : public BuiltinDeviceHarness {
protected:
  /// C = A x B over the main blocks for `batch` products of M x K by K x N.
  /// C is laid out with two spare rows per product, filled with `sentinel`.
  bool Product(unsigned m, unsigned k, unsigned n, unsigned batch, const std::vector<uint16_t> &a,
               const std::vector<uint16_t> &b, uint16_t sentinel, std::vector<uint16_t> &c) {
    const unsigned cRows = m + 2;
    std::vector<HarnessArg> args = {
        HarnessArg::Halves(a),
        HarnessArg::Halves(b),
        HarnessArg::Halves(std::vector<uint16_t>(size_t(batch) * cRows * n, sentinel)),
        HarnessArg::Scalar(int32_t(m)),
        HarnessArg::Scalar(int32_t(k)),
        HarnessArg::Scalar(int32_t(n)),
        HarnessArg::Scalar(int32_t(k)),
        HarnessArg::Scalar(int32_t(n)),
        HarnessArg::Scalar(int32_t(n)),
        HarnessArg::LocalPairArray(32),
        HarnessArg::Scalar(32),
        HarnessArg::PrivatePairArray(8),
        HarnessArg::Half(0x3c00),
        HarnessArg::Half(0),
    };
    const HarnessCall::Arg pa{kA, false, m * k}, pb{kB, false, k * n}, pc{kC, false, cRows * n};
    std::vector<HarnessCall> calls;
    if (k > 3)
      calls.push_back({k % 2 ? "__TSL_MatMul16_Real_Part1_Seq" : "__TSL_MatMul16_Real_Part1_Vec",
                       {pa, pb, pa, {kM}, {kK}, {kN}, {kStrideA}, {kStrideB}, {kStrideB},
                        {kCache}, {kWidth}, {kSums}}});
    static const char *const kPart2[] = {nullptr, "__TSL_MatMul16_Real_Part2_Last1MAD",
                                         "__TSL_MatMul16_Real_Part2_Last2MAD",
                                         "__TSL_MatMul16_Real_Part2_Last3MAD"};
    if (k % 4)
      calls.push_back({kPart2[k % 4],
                       {pa, pb, {kSums}, {kM}, {kK}, {kStrideA}, {kStrideB}, {kCache}, {kWidth}}});
    calls.push_back({"__TSL_MatMul16_Real_StoreResult",
                     {pc, {kSums, true}, {kM}, {kStrideC}, {kWidth}, {kOne}, {kZero}}});
    const size_t rows = (m + 31) / 32 * 32;
    HarnessLaunch launch = {{n / 32, rows, batch}, {1, 32, 1}, 3};
    if (!RunCalls(calls, MatMul16GeneratorTable(), args, launch))
      return false;
    EXPECT_EQ(args[kA].halves, a);
    EXPECT_EQ(args[kB].halves, b);
    c = args[kC].halves;
    return true;
  }

  /// Checks C against the product in double: the main blocks' columns within
  /// `tolerance` of the scaled sum (0: bit for bit), everything else untouched.
  void ExpectProduct(unsigned m, unsigned k, unsigned n, unsigned batch,
                     const std::vector<uint16_t> &a, const std::vector<uint16_t> &b,
                     uint16_t sentinel, const std::vector<uint16_t> &c, double tolerance) {
    const unsigned cRows = m + 2, mainColumns = n / 32 * 32;
    int wrong = 0;
    for (unsigned p = 0; p < batch; ++p)
      for (unsigned r = 0; r < cRows; ++r)
        for (unsigned col = 0; col < n; ++col) {
          uint16_t got = c[(size_t(p) * cRows + r) * n + col];
          if (r >= m || col >= mainColumns) {
            if (got != sentinel && ++wrong <= 8)
              ADD_FAILURE() << "batch " << p << " (" << r << "," << col << ") written";
            continue;
          }
          double sum = 0.0, magnitude = 0.0;
          for (unsigned i = 0; i < k; ++i) {
            double term = double(HalfToFloat(a[(size_t(p) * m + r) * k + i])) *
                          HalfToFloat(b[(size_t(p) * k + i) * n + col]);
            sum += term;
            magnitude += std::fabs(term);
          }
          bool ok = tolerance == 0.0
                        ? got == FloatToHalf(float(sum))
                        : std::fabs(HalfToFloat(got) - sum) <= tolerance * (magnitude + 1.0);
          if (!ok && ++wrong <= 8)
            ADD_FAILURE() << "batch " << p << " (" << r << "," << col << "): " << HalfToFloat(got)
                          << " expected " << sum;
        }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(MatMul16Steps, IntegerProductsAreExactForEveryFormOfK) {
  const unsigned ks[] = {4, 5, 6, 7, 64, 65, 67}, ms[] = {1, 31, 33}, ns[] = {32, 40, 64};
  const unsigned batch = 2;
  const uint16_t sentinel = 0x7bff;
  std::mt19937 random(16);
  std::uniform_int_distribution<int> digit(-3, 3);
  for (unsigned k : ks)
    for (unsigned m : ms)
      for (unsigned n : ns) {
        SCOPED_TRACE(testing::Message() << "M " << m << " K " << k << " N " << n);
        std::vector<uint16_t> a(size_t(batch) * m * k), b(size_t(batch) * k * n), c;
        for (uint16_t &v : a)
          v = FloatToHalf(float(digit(random)));
        for (uint16_t &v : b)
          v = FloatToHalf(float(digit(random)));
        ASSERT_TRUE(Product(m, k, n, batch, a, b, sentinel, c));
        ExpectProduct(m, k, n, batch, a, b, sentinel, c, 0.0);
      }
}

TEST_F(MatMul16Steps, RandomProductsStayWithinTheHalfPrecisionBound) {
  const struct {
    unsigned m, k, n;
  } cases[] = {{33, 67, 40}, {31, 64, 64}, {5, 130, 96}};
  std::mt19937 random(61);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const auto &s : cases) {
    SCOPED_TRACE(testing::Message() << "M " << s.m << " K " << s.k << " N " << s.n);
    std::vector<uint16_t> a(size_t(s.m) * s.k), b(size_t(s.k) * s.n), c;
    for (uint16_t &v : a)
      v = FloatToHalf(value(random));
    for (uint16_t &v : b)
      v = FloatToHalf(value(random));
    ASSERT_TRUE(Product(s.m, s.k, s.n, 1, a, b, 0x7bff, c));
    // Each of the K steps rounds its product and its sum at half precision.
    ExpectProduct(s.m, s.k, s.n, 1, a, b, 0x7bff, c, 2.0 * (s.k + 1) * std::ldexp(1.0, -11));
  }
}

} // namespace
