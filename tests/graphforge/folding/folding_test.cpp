// Constant folding: the filter DFTs against a double-precision reference, the
// Winograd filter transform against its matrix definition, and the simple
// host evaluations (sqrt, reversal, padding, broadcast, casts, transposes).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "folding/Folding.h"
#include "model/UopNode.h"
#include "frequency_test_data.h"

namespace {

using cd = std::complex<double>;

// Runs six filters through the transform for n and compares each bin with a directly computed DFT.
// The result is ordered by bin first and filter second, as (re, im) pairs: bin 2 of filter 3 is at
// 2 * (2 * 6 + 3) = 30 and 31.
void CheckFilterSpectra(unsigned n) {
  const uint64_t count = 6;
  const std::vector<float> filters = RandomFloats(count * n * n, 7 + n);
  // The spectrum of a real plane is conjugate symmetric, and for odd n only bin 0 is its own
  // partner. Half of the rest is enough: 1 + 48 / 2 = 25 bins for n 7 and 1 + 120 / 2 = 61 for n
  // 11.
  const auto bins = Bins(n);
  // The fill value lies far from the expected results, so an element that the transform fails to
  // write makes the comparison fail.
  std::vector<float> out(2 * bins.size() * count, -999.0f);
  if (n == 7)
    FftFilters7x7(filters.data(), out.data(), count);
  else
    FftFilters11x11(filters.data(), out.data(), count);
  for (uint64_t f = 0; f < count; ++f) {
    for (size_t q = 0; q < bins.size(); ++q) {
      const cd expected = TileDft(&filters[f * n * n], n, bins[q].first, bins[q].second);
      const float re = out[2 * (q * count + f)], im = out[2 * (q * count + f) + 1];
      // The tolerance grows with the number of summed elements: about 0.001 for 49 and 0.0024 for
      // 121.
      EXPECT_NEAR(re, expected.real(), 2e-5 * n * n) << "n " << n << " filter " << f << " bin " << q;
      EXPECT_NEAR(im, expected.imag(), 2e-5 * n * n) << "n " << n << " filter " << f << " bin " << q;
    }
    // Bin 0 is a plain sum of real values, so its imaginary part must be exactly zero and gets no
    // tolerance.
    EXPECT_EQ(out[2 * f + 1], 0.0f) << "bin 0 is real";
  }
}

TEST(FilterDft, SevenBySevenMatchesReferenceInSharedLayout) { CheckFilterSpectra(7); }
TEST(FilterDft, ElevenByElevenMatchesReferenceInSharedLayout) { CheckFilterSpectra(11); }

// Impulses have spectra known in closed form, so this check does not depend on the reference DFT.
// At the origin every bin is 1; one step along x multiplies a bin by a phase that depends on the
// horizontal frequency v alone.
TEST(FilterDft, ImpulsesGiveUnitAndPhaseSpectra) {
  std::vector<float> filters(2 * 49, 0.0f);
  filters[0] = 1.0f;      // filter 0: impulse at y 0, x 0
  filters[49 + 1] = 1.0f; // filter 1: impulse at y 0, x 1
  std::vector<float> out(2 * 25 * 2);
  FftFilters7x7(filters.data(), out.data(), 2);
  for (unsigned q = 0; q < 25; ++q) {
    EXPECT_NEAR(out[2 * (q * 2)], 1.0f, 1e-6) << q;
    EXPECT_NEAR(out[2 * (q * 2) + 1], 0.0f, 1e-6) << q;
  }
  for (unsigned u = 0; u < 7; ++u)
    for (unsigned v = 1; v <= 3; ++v) {
      // Bins 1 to 21 hold v 1 to 3 for each u, with v running fastest: u 2, v 3 is bin 1 + 6 + 2 =
      // 9. Bin 0 and bins 22 to 24 are not checked for this filter.
      const unsigned q = 1 + 3 * u + (v - 1);
      const cd expected = std::polar(1.0, -2 * M_PI * v / 7);
      EXPECT_NEAR(out[2 * (q * 2 + 1)], expected.real(), 1e-6);
      EXPECT_NEAR(out[2 * (q * 2 + 1) + 1], expected.imag(), 1e-6);
    }
}

// Half-complex order keeps a real signal's DFT in its own n slots: real parts at 0 to n / 2, and
// the imaginary part of m at n - m. For n 7 the imaginary part of m 2 is in slot 5, which is x[16]
// here.
TEST(FilterDft, ButterfliesWriteHalfComplexOrder) {
  for (unsigned n : {7u, 11u}) {
    std::vector<float> x = RandomFloats(3 * n, 100 + n);
    std::vector<float> original = x;
    // Every third element: the butterfly honours start and stride.
    if (n == 7) {
      // The size 7 butterfly takes a start and a stride, while the size 11 one takes a pointer to
      // each element. Both are aimed at the same positions 1, 4, 7 and so on.
      Dft7Butterfly(x.data(), 1, 3);
    } else {
      float *p[11];
      for (unsigned k = 0; k < 11; ++k)
        p[k] = &x[1 + 3 * k];
      Dft11Butterfly(p);
    }
    for (unsigned m = 0; m <= n / 2; ++m) {
      cd expected = 0;
      for (unsigned k = 0; k < n; ++k)
        expected += double(original[1 + 3 * k]) * std::polar(1.0, -2 * M_PI * m * k / n);
      EXPECT_NEAR(x[1 + 3 * m], expected.real(), 1e-5) << n << " re " << m;
      // The imaginary part of m 0 is zero and has no slot; n - m would be n, which lies past the
      // end of x.
      if (m > 0) {
        EXPECT_NEAR(x[1 + 3 * (n - m)], expected.imag(), 1e-5) << n << " im " << m;
      }
    }
    // The elements between the strided ones act as guards and must keep their exact values, as the
    // transform works in place.
    for (unsigned i = 0; i < 3 * n; ++i) {
      if (i % 3 != 1) {
        EXPECT_EQ(x[i], original[i]) << "untouched " << i;
      }
    }
  }
}

// Each 3x3 filter f becomes the 4x4 matrix U = G f G^T. The 16 entries are the outermost dimension
// of the result, with i running fastest, then come filter and channel: i 1, j 2, filter 2, channel
// 1 is at (1 + 8) * 6 + 2 * 2 + 1 = 59.
TEST(WinogradFilter, MatchesMatrixDefinitionAndLayout) {
  const uint64_t k = 3, c = 2;
  const std::vector<float> g = RandomFloats(k * c * 9, 5);
  std::vector<float> out(16 * k * c);
  WinogradFilterTransform(g.data(), out.data(), k, c);
  const double G[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
  for (uint64_t kk = 0; kk < k; ++kk)
    for (uint64_t cc = 0; cc < c; ++cc) {
      const float *f = &g[(kk * c + cc) * 9];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          double u = 0;
          for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
              u += G[i][a] * f[a * 3 + b] * G[j][b];
          EXPECT_NEAR(out[(i + 4 * j) * k * c + kk * c + cc], u, 1e-6)
              << kk << "," << cc << " U[" << i << "][" << j << "]";
        }
    }

  // For a filter of ones, U[i][j] is the product of the sums of rows i and j of G. The sums are 1,
  // 1.5, 0.5 and 1, so U[1][1] is 2.25 and U[1][2] is 0.75. These values are exact in binary,
  // hence the exact comparison.
  const std::vector<float> ones(9, 1.0f);
  std::vector<float> u(16);
  WinogradFilterTransform(ones.data(), u.data(), 1, 1);
  EXPECT_EQ(u[0 + 4 * 0], 1.0f);
  EXPECT_EQ(u[1 + 4 * 1], 2.25f);
  EXPECT_EQ(u[1 + 4 * 2], 0.75f);
  EXPECT_EQ(u[3 + 4 * 3], 1.0f);
}

// ---- Folding nodes ------------------------------------------------------------

class FoldTest : public ::testing::Test {
protected:
  UopNode *Fixed(int32_t type, std::initializer_list<uint64_t> sizes, const void *data) {
    UopNode *node = arena.NewNode();
    node->kind = UOP_FIXED;
    node->layout = MakeLayout(type, sizes);
    // The node points at the caller's array, which therefore has to outlive the folding.
    node->params.fixed.data = data;
    return node;
  }
  // Sets the first input only; a binary's second operand is added by the test. The result shape is
  // taken as given, so it has to agree with the operand and the parameters.
  UopNode *Over(UopKind kind, UopNode *x, int32_t type, std::initializer_list<uint64_t> sizes) {
    UopNode *node = arena.NewNode();
    node->kind = kind;
    node->layout = MakeLayout(type, sizes);
    node->inputs[0] = x;
    return node;
  }
  // Checks that a node was folded in place, with data of its own and its operand link dropped,
  // then copies the data out. T has to match the stored element; a complex f32 node read as float
  // gives two values per element.
  template <typename T> std::vector<T> Data(const UopNode *node) {
    EXPECT_EQ(node->kind, UOP_FIXED);
    EXPECT_TRUE(node->params.fixed.ownsData);
    EXPECT_EQ(node->inputs[0], nullptr);
    const auto *p = static_cast<const T *>(node->params.fixed.data);
    return std::vector<T>(p, p + node->ByteSize() / sizeof(T));
  }
  UopArena arena;
};

TEST_F(FoldTest, SqrtAndCircularReversalOfF32) {
  const float values[] = {4.0f, -1.0f, 9.0f, 0.25f};
  UopNode *sq = Over(UOP_UNARY, Fixed(DT_F32, {4}, values), DT_F32, {4});
  sq->params.unary.op = UNARY_OP_SQRT;
  EXPECT_TRUE(FoldConstants(sq));
  const auto roots = Data<float>(sq);
  EXPECT_EQ(roots[0], 2.0f);
  // A negative operand is still folded and gives NaN, which compares unequal even to itself, so it
  // needs isnan.
  EXPECT_TRUE(std::isnan(roots[1]));
  EXPECT_EQ(roots[3], 0.5f);

  // Two 3x3 planes; index 0 of each row and column stays in place.
  std::vector<float> planes(18);
  for (int i = 0; i < 18; ++i)
    planes[i] = float(i);
  UopNode *rev = Over(UOP_UNARY, Fixed(DT_F32, {2, 3, 3}, planes.data()), DT_F32, {2, 3, 3});
  rev->params.unary.op = UNARY_OP_REVERSE;
  EXPECT_TRUE(FoldConstants(rev));
  const auto flipped = Data<float>(rev);
  // The outer remainder maps index 0 to 0 instead of 3, while 1 and 2 change places. In the first
  // plane, element (1, 2) comes from (2, 1), so flipped[5] is planes[7].
  for (int p = 0; p < 2; ++p)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_EQ(flipped[p * 9 + i * 3 + j], planes[p * 9 + ((3 - i) % 3) * 3 + (3 - j) % 3]);

  // Not f32: left to a kernel.
  const int32_t ints[] = {1, 4};
  // The element type alone decides here: 1 and 4 have whole roots, yet the node has to stay as it
  // was.
  UopNode *intSqrt = Over(UOP_UNARY, Fixed(DT_I32, {2}, ints), DT_I32, {2});
  intSqrt->params.unary.op = UNARY_OP_SQRT;
  EXPECT_FALSE(FoldConstants(intSqrt));
  EXPECT_EQ(intSqrt->kind, UOP_UNARY);
}

// Each 2x2 plane grows to 3x4: two zeros follow each row of two values, and a row of four zeros
// ends the plane. The second plane therefore starts at element 12.
TEST_F(FoldTest, PadPutsEachPlaneTopLeft) {
  const uint16_t values[] = {1, 2, 3, 4, 5, 6, 7, 8};
  UopNode *pad = Over(UOP_PAD, Fixed(DT_U16, {2, 2, 2}, values), DT_U16, {2, 3, 4});
  EXPECT_TRUE(FoldConstants(pad));
  const std::vector<uint16_t> expected = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0,
                                          5, 6, 0, 0, 7, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Data<uint16_t>(pad), expected);
  EXPECT_FALSE(pad->params.fixed.foldedBroadcast);
}

TEST_F(FoldTest, BroadcastRepeatsBlocksAndCountsRowRepeats) {
  const float values[] = {1, 2, 3, 4, 5, 6};
  // [2,3] -> [2,4,3] at axis 1: each row of 3 written four times.
  UopNode *mid = Over(UOP_BROADCAST, Fixed(DT_F32, {2, 3}, values), DT_F32, {2, 4, 3});
  mid->params.broadcast.axis = 1;
  mid->params.broadcast.size = 4;
  EXPECT_TRUE(FoldConstants(mid));
  const auto m = Data<float>(mid);
  // Row r of block b repeats operand row b whatever r is.
  for (int b = 0; b < 2; ++b)
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m[(b * 4 + r) * 3 + i], values[b * 3 + i]);
  // The copies are whole rows, so equal values are not adjacent and the result cannot be described
  // by a repeat count per element.
  EXPECT_FALSE(mid->params.fixed.foldedBroadcast);

  // Appending the last dimension twice multiplies the repeat counts.
  UopNode *last = Over(UOP_BROADCAST, Fixed(DT_F32, {6}, values), DT_F32, {6, 2});
  last->params.broadcast.axis = 1;
  last->params.broadcast.size = 2;
  UopNode *again = Over(UOP_BROADCAST, last, DT_F32, {6, 2, 5});
  again->params.broadcast.axis = 2;
  again->params.broadcast.size = 5;
  // One call on the outer node folds both broadcasts, operand first. The inner one repeats each
  // value 2 times, and the outer one multiplies that by 5.
  EXPECT_TRUE(FoldConstants(again));
  EXPECT_TRUE(last->params.fixed.foldedBroadcast);
  EXPECT_EQ(last->params.fixed.repeatCount, 2u);
  EXPECT_TRUE(again->params.fixed.foldedBroadcast);
  EXPECT_EQ(again->params.fixed.repeatCount, 10u);
  const auto a = Data<float>(again);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(a[i], values[i / 10]);
}

TEST_F(FoldTest, CastsOfTheFourPairs) {
  const uint16_t one = 0x3C00, minusTwo = 0xC000;
  const uint16_t halves[] = {one, minusTwo};
  UopNode *widen = Over(UOP_CAST, Fixed(DT_F16, {2}, halves), DT_F32, {2});
  EXPECT_TRUE(FoldConstants(widen));
  EXPECT_EQ(Data<float>(widen), (std::vector<float>{1.0f, -2.0f}));

  // 65520 lies halfway between the largest half, 65504, and 65536, so rounding to even gives
  // infinity, 0x7C00. One third rounds to 0x3555.
  const float floats[] = {1.0f, 65520.0f, 0.333333343f};
  UopNode *narrow = Over(UOP_CAST, Fixed(DT_F32, {3}, floats), DT_F16, {3});
  EXPECT_TRUE(FoldConstants(narrow));
  EXPECT_EQ(Data<uint16_t>(narrow), (std::vector<uint16_t>{0x3C00, 0x7C00, 0x3555}));

  // Narrowing keeps the low 16 bits: 0x12345678 gives 0x5678, -2 stays -2, and 70000 wraps to
  // 70000 - 65536 = 4464.
  const int32_t ints[] = {0x12345678, -2, 70000};
  UopNode *low = Over(UOP_CAST, Fixed(DT_I32, {3}, ints), DT_I16, {3});
  EXPECT_TRUE(FoldConstants(low));
  EXPECT_EQ(Data<int16_t>(low), (std::vector<int16_t>{0x5678, -2, int16_t(70000 & 0xFFFF)}));

  // Widening has to extend the sign, or -3 would come out as 65533.
  const int16_t shorts[] = {-3, 32767};
  UopNode *wide = Over(UOP_CAST, Fixed(DT_I16, {2}, shorts), DT_I32, {2});
  EXPECT_TRUE(FoldConstants(wide));
  EXPECT_EQ(Data<int32_t>(wide), (std::vector<int32_t>{-3, 32767}));

  const uint8_t bytes[] = {1, 2};
  UopNode *other = Over(UOP_CAST, Fixed(DT_U8, {2}, bytes), DT_F32, {2});
  EXPECT_FALSE(FoldConstants(other)) << "other pairs stay a kernel";
  EXPECT_EQ(other->kind, UOP_CAST);
}

TEST_F(FoldTest, TransposesUpToSixDimensions) {
  const float m[] = {1, 2, 3, 4, 5, 6};
  UopNode *t2 = Over(UOP_TRANSPOSE, Fixed(DT_F32, {2, 3}, m), DT_F32, {3, 2});
  t2->params.transpose.perm[0] = 1;
  t2->params.transpose.perm[1] = 0;
  EXPECT_TRUE(FoldConstants(t2));
  EXPECT_EQ(Data<float>(t2), (std::vector<float>{1, 4, 2, 5, 3, 6}));

  // [2,3,4,5] with perm {2,0,3,1} -> [4,2,5,3].
  std::vector<int16_t> data(120);
  // Each element holds its own index, so a wrong value in the result tells which operand position
  // was read.
  for (int i = 0; i < 120; ++i)
    data[i] = int16_t(i);
  UopNode *t4 = Over(UOP_TRANSPOSE, Fixed(DT_I16, {2, 3, 4, 5}, data.data()), DT_I16, {4, 2, 5, 3});
  const int64_t perm[] = {2, 0, 3, 1};
  for (int i = 0; i < 4; ++i)
    t4->params.transpose.perm[i] = perm[i];
  EXPECT_TRUE(FoldConstants(t4));
  const auto out = Data<int16_t>(t4);
  // For a 1, b 1, c 2, d 0 the result index is (3 * 5 + 2) * 3 = 51 and the operand index is (3 *
  // 4 + 1) * 5 + 2 = 67.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 5; ++c)
        for (int d = 0; d < 3; ++d) {
          // out[a][b][c][d] = in[b][d][a][c]
          EXPECT_EQ(out[((a * 2 + b) * 5 + c) * 3 + d], data[((b * 3 + d) * 4 + a) * 5 + c]);
        }

  // [3,1,2,5,3,2] with perm {2,5,0,4,1,3} -> [2,2,3,3,1,5]: result coordinate
  // d is operand coordinate perm[d].
  const uint64_t in6[] = {3, 1, 2, 5, 3, 2};
  const int64_t perm6[] = {2, 5, 0, 4, 1, 3};
  std::vector<int32_t> data6(180);
  for (int i = 0; i < 180; ++i)
    data6[i] = -i;
  UopNode *t6 = Over(UOP_TRANSPOSE,
                     Fixed(DT_I32, {in6[0], in6[1], in6[2], in6[3], in6[4], in6[5]}, data6.data()),
                     DT_I32, {2, 2, 3, 3, 1, 5});
  for (int i = 0; i < 6; ++i)
    t6->params.transpose.perm[i] = perm6[i];
  EXPECT_TRUE(FoldConstants(t6));
  const auto out6 = Data<int32_t>(t6);
  ASSERT_EQ(out6.size(), 180u);
  uint64_t inStride[6], outExtent[6], stride = 1;
  // Going from the last dimension outwards, inStride becomes {60, 60, 30, 6, 2, 1}, and outExtent
  // is the result shape {2, 2, 3, 3, 1, 5}.
  for (int d = 5; d >= 0; --d) {
    inStride[d] = stride;
    stride *= in6[d];
    outExtent[d] = in6[perm6[d]];
  }
  // Splits the flat result index into coordinates, last dimension first, and weights each with the
  // stride of the operand axis it came from. For o 7, coordinate 2 on axis 3 adds 12 and
  // coordinate 1 on axis 4 adds 2, so the source is 14.
  for (uint64_t o = 0; o < 180; ++o) {
    uint64_t rest = o, source = 0;
    for (int d = 5; d >= 0; --d) {
      source += rest % outExtent[d] * inStride[perm6[d]];
      rest /= outExtent[d];
    }
    EXPECT_EQ(out6[o], data6[source]) << o;
  }

  // An axis named twice is no permutation: reading it would run past the
  // operand (the sanitizer build reports such a read), so it is not folded.
  const float square[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // A square operand keeps the result shape consistent, which leaves the repeated axis as the only
  // reason to refuse.
  UopNode *twice = Over(UOP_TRANSPOSE, Fixed(DT_F32, {3, 3}, square), DT_F32, {3, 3});
  twice->params.transpose.perm[0] = 0;
  twice->params.transpose.perm[1] = 0;
  EXPECT_FALSE(FoldConstants(twice));
  EXPECT_EQ(twice->kind, UOP_TRANSPOSE);
}

TEST_F(FoldTest, FilterSidesFoldToSpectraAndWinogradMatrices) {
  const std::vector<float> filters = RandomFloats(2 * 3 * 3, 11);
  std::vector<uint16_t> halves(filters.size());
  for (size_t i = 0; i < filters.size(); ++i)
    halves[i] = FloatToHalf(filters[i]);
  UopNode *u = Over(UOP_WINOGRAD_UTRANSFORM, Fixed(DT_F16, {2, 1, 3, 3}, halves.data()), DT_F16,
                    {16, 2, 1});
  EXPECT_TRUE(FoldConstants(u));
  // The expected values start from the halves and not from the original floats, because rounding
  // to f16 has already changed the filters. Widening, transforming and narrowing in the same order
  // as the fold allows an exact comparison.
  std::vector<float> widened(filters.size()), expected(32);
  for (size_t i = 0; i < filters.size(); ++i)
    widened[i] = HalfToFloat(halves[i]);
  WinogradFilterTransform(widened.data(), expected.data(), 2, 1);
  const auto got = Data<uint16_t>(u);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(got[i], FloatToHalf(expected[i])) << i;

  // An FFT node over a 7x7-padded filter plane folds into 25 bins.
  std::vector<float> plane(49, 0.0f);
  // A single 2 at the origin gives every bin the real part 2, so the check needs no reference
  // transform.
  plane[0] = 2.0f;
  UopNode *fft = Over(UOP_FFT, Fixed(DT_F32, {1, 1, 7, 7}, plane.data()), DT_CMPLX_F32, {25, 1, 1});
  fft->params.fft.tileH = fft->params.fft.tileW = 7;
  EXPECT_TRUE(FoldConstants(fft));
  const auto spectrum = Data<float>(fft);
  ASSERT_EQ(spectrum.size(), 50u);
  for (int q = 0; q < 25; ++q)
    EXPECT_EQ(spectrum[2 * q], 2.0f);

  // A tile size without tables is left alone.
  UopNode *odd = Over(UOP_FFT, Fixed(DT_F32, {1, 1, 7, 7}, plane.data()), DT_CMPLX_F32, {25, 1, 1});
  // 7 and 11 each work as a square tile, but a tile that mixes them does not fold.
  odd->params.fft.tileH = 7;
  odd->params.fft.tileW = 11;
  EXPECT_FALSE(FoldConstants(odd));
  EXPECT_EQ(odd->kind, UOP_FFT);
}

// The walk folds what it can below a node that cannot be folded itself: both roots become
// constants although the sum and the relu above them stay kernels.
TEST_F(FoldTest, WalkStopsAtKernelsAndVisitsSharedNodesOnce) {
  const float values[] = {1, 4, 9, 16};
  UopNode *fixed = Fixed(DT_F32, {4}, values);
  UopNode *sqrtA = Over(UOP_UNARY, fixed, DT_F32, {4});
  sqrtA->params.unary.op = UNARY_OP_SQRT;
  UopNode *sqrtB = Over(UOP_UNARY, fixed, DT_F32, {4});
  sqrtB->params.unary.op = UNARY_OP_SQRT;
  UopNode *sum = Over(UOP_BINARY, sqrtA, DT_F32, {4});
  sum->inputs[1] = sqrtB;
  UopNode *relu = Over(UOP_UNARY, sum, DT_F32, {4});
  relu->params.unary.op = 4;
  EXPECT_FALSE(FoldConstants(relu)) << "a binary is never folded";
  EXPECT_EQ(sqrtA->kind, UOP_FIXED);
  EXPECT_EQ(sqrtB->kind, UOP_FIXED) << "the shared fixed operand is constant on the second visit";
  EXPECT_EQ(fixed->kind, UOP_FIXED);
  EXPECT_EQ(sum->kind, UOP_BINARY);
  // Folding rewrites the node in place, so the consumer's pointer still leads to the constant.
  EXPECT_EQ(sum->inputs[0], sqrtA);

  // An FMMA hides its operands from folding.
  UopNode *inner = Over(UOP_UNARY, Fixed(DT_F32, {4}, values), DT_F32, {4});
  inner->params.unary.op = UNARY_OP_SQRT;
  // The operand would fold on its own, so its unchanged kind shows that the walk does not go below
  // an FMMA.
  UopNode *fmma = Over(UOP_FMMA, inner, DT_F32, {4});
  EXPECT_FALSE(FoldConstants(fmma));
  EXPECT_EQ(inner->kind, UOP_UNARY);
  EXPECT_FALSE(FoldConstants(nullptr));
}

} // namespace
