// The FFT codelets and the tiled 7x7 and 11x11 FFT builtins on the device,
// against direct DFTs in double: every coefficient at its layout position, the
// masks, the inverse round trip and the result positions it must not touch.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "builtin_device_harness.h"
#include "builtins/FftCodelets.h"
#include "frequency_test_data.h"

using namespace llvm;

namespace {

using Complex = std::complex<double>;

// __TSL_TestDft<N>(global float *data): one line of N floats per work-item,
// transformed in place (and transformed back when kRoundTrip).
template <unsigned N, bool kRoundTrip> class TestDftGenerator : public OpenCLBuiltinBuilder {
public:
  using OpenCLBuiltinBuilder::OpenCLBuiltinBuilder;

  void Generate() override {
    ValueRef data = Argument(0, "data");
    ValueRef start = GlobalId(0) * N;
    if (N == 7) {
      EmitDft7(data, start, 1);
      if (kRoundTrip)
        EmitInverseDft7(data, start, 1);
    } else {
      SmallVector<ValueRef, 11> p;
      for (unsigned n = 0; n < N; ++n)
        p.push_back(data[start + n].Address());
      EmitDft11(p);
      if (kRoundTrip)
        EmitInverseDft11(p);
    }
    Return();
  }
};

const BuiltinGeneratorEntry kCodeletRows[] = {
    {"__TSL_TestDft7", 1, RunBuiltinGenerator<TestDftGenerator<7, false>>},
    {"__TSL_TestDft7RoundTrip", 1, RunBuiltinGenerator<TestDftGenerator<7, true>>},
    {"__TSL_TestDft11", 1, RunBuiltinGenerator<TestDftGenerator<11, false>>},
    {"__TSL_TestDft11RoundTrip", 1, RunBuiltinGenerator<TestDftGenerator<11, true>>},
};
const BuiltinGeneratorTable kCodeletTable = {kCodeletRows, 4};

/// The lines a codelet test transforms: impulses at 0 and 1, a constant, then
/// random lines.
std::vector<float> CodeletLines(unsigned n, unsigned randomLines) {
  std::vector<float> data(n * (3 + randomLines), 0.0f);
  data[0] = 1.0f;
  data[n + 1] = 1.0f;
  for (unsigned i = 0; i < n; ++i)
    data[2 * n + i] = 2.5f;
  std::mt19937 random(n);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (size_t i = 3 * n; i < data.size(); ++i)
    data[i] = value(random);
  return data;
}

/// The half-complex layout of the DFT of one line, in double.
std::vector<double> HalfComplexDft(const float *x, unsigned n) {
  std::vector<double> out(n);
  for (unsigned k = 0; k <= n / 2; ++k) {
    Complex sum = 0.0;
    for (unsigned i = 0; i < n; ++i)
      sum += double(x[i]) * std::polar(1.0, -2.0 * M_PI * i * k / n);
    out[k] = sum.real();
    if (k > 0)
      out[n - k] = sum.imag();
  }
  return out;
}

/// A tolerance scaled to the sum of the absolute terms.
double Tolerance(const float *x, size_t count) {
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i)
    sum += std::fabs(x[i]);
  return 4e-6 * (sum + 1.0);
}

using FftCodelets = BuiltinDeviceHarness;

TEST_F(FftCodelets, ForwardMatchesTheDirectDftAndTheInverseScalesByN) {
  const struct {
    unsigned n;
    const char *forward, *roundTrip;
  } cases[] = {{7, "__TSL_TestDft7", "__TSL_TestDft7RoundTrip"},
               {11, "__TSL_TestDft11", "__TSL_TestDft11RoundTrip"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const unsigned lines = 3 + 13;
    const std::vector<float> input = CodeletLines(c.n, lines - 3);
    std::vector<HarnessArg> args = {HarnessArg::Floats(input)};
    ASSERT_TRUE(Run(c.forward, kCodeletTable, args, lines, 1));
    for (unsigned line = 0; line < lines; ++line) {
      const float *x = &input[line * c.n];
      std::vector<double> expected = HalfComplexDft(x, c.n);
      double tolerance = Tolerance(x, c.n);
      for (unsigned k = 0; k < c.n; ++k)
        EXPECT_NEAR(args[0].floats[line * c.n + k], expected[k], tolerance)
            << "line " << line << " position " << k;
    }
    // The impulse at 0 gives exactly 1 at 0..H and 0 elsewhere.
    for (unsigned k = 0; k < c.n; ++k)
      EXPECT_EQ(args[0].floats[k], k <= c.n / 2 ? 1.0f : 0.0f) << k;

    args = {HarnessArg::Floats(input)};
    ASSERT_TRUE(Run(c.roundTrip, kCodeletTable, args, lines, 1));
    for (size_t i = 0; i < input.size(); ++i)
      EXPECT_NEAR(args[0].floats[i], double(c.n) * input[i],
                  Tolerance(&input[i / c.n * c.n], c.n) * c.n)
          << "element " << i;
  }
}

/// Images, tables and the direct 2-D DFT of one tiled transform.
struct TiledCase {
  unsigned tile;          ///< 7 or 11
  unsigned tilesX, tilesY;
  unsigned planes;
  unsigned imageH, imageW;
  std::vector<int32_t> startX, startY, clampX, clampY;
  std::vector<float> image;

  unsigned Tiles() const { return tilesX * tilesY; }
  unsigned Stride() const { return planes * Tiles(); }

  /// Tiles side by side from 0, every mask word all ones except `zeroRow`'s.
  static TiledCase Make(unsigned tile, unsigned tilesX, unsigned tilesY, unsigned planes,
                        int zeroTileRow = -1) {
    TiledCase c{tile, tilesX, tilesY, planes, tile * tilesY, tile * tilesX, {}, {}, {}, {}, {}};
    for (unsigned t = 0; t < tilesX; ++t)
      c.startX.push_back(int32_t(t * tile));
    for (unsigned t = 0; t < tilesY; ++t)
      c.startY.push_back(int32_t(t * tile));
    c.clampX.assign(tilesX * tile, -1);
    c.clampY.assign(tilesY * tile, -1);
    if (zeroTileRow >= 0)
      for (unsigned i = 0; i < tile; ++i)
        c.clampY[unsigned(zeroTileRow) * tile + i] = 0;
    // A mask on single positions too: the last column of the first tile column.
    c.clampX[tile - 1] = 0;
    std::mt19937 random(tile * 100 + planes);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    c.image.resize(size_t(planes) * c.imageH * c.imageW);
    for (float &v : c.image)
      v = value(random);
    return c;
  }

  float Masked(unsigned plane, unsigned tx, unsigned ty, unsigned y, unsigned x) const {
    if (!(clampX[tx * tile + x] & clampY[ty * tile + y]))
      return 0.0f;
    size_t row = size_t(plane) * imageH + unsigned(startY[ty]) + y;
    return image[row * imageW + unsigned(startX[tx]) + x];
  }

  /// The tile at (tx, ty) of `plane` as its masks cut it, row by row.
  std::vector<float> MaskedTile(unsigned plane, unsigned tx, unsigned ty) const {
    std::vector<float> t;
    for (unsigned y = 0; y < tile; ++y)
      for (unsigned x = 0; x < tile; ++x)
        t.push_back(Masked(plane, tx, ty, y, x));
    return t;
  }

  double TileTolerance(unsigned plane, unsigned tx, unsigned ty) const {
    double sum = 0.0;
    for (unsigned y = 0; y < tile; ++y)
      for (unsigned x = 0; x < tile; ++x)
        sum += std::fabs(Masked(plane, tx, ty, y, x));
    return 1e-5 * (sum + 1.0);
  }
};

class TiledFft : public BuiltinDeviceHarness {
protected:
  /// The forward transform of `c`; the spectrum read back.
  bool Forward(const TiledCase &c, std::vector<float> &spectrum) {
    std::vector<HarnessArg> args = {
        HarnessArg::Floats(c.image),
        HarnessArg::Floats(std::vector<float>(2 * Bins(c.tile).size() * c.Stride(), -99.0f))};
    HarnessLaunch launch;
    if (c.tile == 7) {
      args.push_back(HarnessArg::Scalar(int32_t(c.Stride())));
      PushTiles(c, args);
      size_t group = std::min<size_t>(c.planes, 32);
      launch = {{c.tilesX, c.tilesY, c.planes}, {1, 1, group}, 3};
      if (!Run("__TSL_TiledFFTR2C7X7", TiledFftGeneratorTable(), args, launch))
        return false;
    } else {
      size_t planesPerGroup = c.planes % 2 ? 1 : 2;
      args.push_back(HarnessArg::Scalar(int32_t(c.Stride())));
      args.push_back(HarnessArg::Local(uint32_t(121 * planesPerGroup)));
      PushTiles(c, args);
      args.push_back(HarnessArg::Scalar(int32_t(c.tilesX)));
      args.push_back(HarnessArg::Scalar(int32_t(c.tilesY)));
      args.push_back(HarnessArg::Ints(FirstIndices()));
      launch = {{11, c.Tiles(), c.planes}, {11, 1, planesPerGroup}, 3};
      if (!Run("__TSL_TiledFFTR2C11X11", TiledFftGeneratorTable(), args, launch))
        return false;
    }
    EXPECT_EQ(args[0].floats, c.image);
    spectrum = args[1].floats;
    return true;
  }

  /// The inverse of `spectrum` into a result image of resH x resW per plane
  /// and a tail of one more tiled plane, all filled with `sentinel` first; the
  /// offsets are the identity.
  bool Inverse(const TiledCase &c, const std::vector<float> &spectrum, unsigned resH,
               unsigned resW, float sentinel, std::vector<float> &result) {
    std::vector<int32_t> rows, columns;
    for (unsigned t = 0; t < c.tilesY; ++t)
      for (unsigned i = 0; i < c.tile; ++i)
        rows.push_back(c.startY[t] + int32_t(i));
    for (unsigned t = 0; t < c.tilesX; ++t)
      for (unsigned i = 0; i < c.tile; ++i)
        columns.push_back(c.startX[t] + int32_t(i));
    std::vector<HarnessArg> args = {
        HarnessArg::Floats(spectrum),
        HarnessArg::Floats(std::vector<float>(
            size_t(c.planes) * resH * resW + size_t(c.imageH) * c.imageW, sentinel))};
    args.push_back(HarnessArg::Scalar(int32_t(c.Stride())));
    HarnessLaunch launch;
    if (c.tile == 7) {
      args.push_back(HarnessArg::Scalar(int32_t(resH)));
      args.push_back(HarnessArg::Scalar(int32_t(resW)));
      args.push_back(HarnessArg::Ints(columns));
      args.push_back(HarnessArg::Ints(rows));
      launch = {{c.tilesX, c.tilesY, c.planes}, {1, 1, std::min<size_t>(c.planes, 32)}, 3};
      if (!Run("__TSL_TiledIFFTC2R7X7", TiledFftGeneratorTable(), args, launch))
        return false;
    } else {
      size_t planesPerGroup = c.planes % 2 ? 1 : 2;
      args.push_back(HarnessArg::Local(uint32_t(121 * planesPerGroup)));
      args.push_back(HarnessArg::Scalar(int32_t(resH)));
      args.push_back(HarnessArg::Scalar(int32_t(resW)));
      args.push_back(HarnessArg::Ints(rows));
      args.push_back(HarnessArg::Ints(columns));
      args.push_back(HarnessArg::Scalar(int32_t(c.tilesX)));
      args.push_back(HarnessArg::Scalar(int32_t(c.tilesY)));
      args.push_back(HarnessArg::Ints(FirstIndices()));
      launch = {{11, c.Tiles(), c.planes}, {11, 1, planesPerGroup}, 3};
      if (!Run("__TSL_TiledIFFTC2R11X11", TiledFftGeneratorTable(), args, launch))
        return false;
    }
    EXPECT_EQ(args[0].floats, spectrum);
    result = args[1].floats;
    return true;
  }

  /// The start and mask tables and the input plane size, in parameter order.
  static void PushTiles(const TiledCase &c, std::vector<HarnessArg> &args) {
    for (const std::vector<int32_t> *table : {&c.startX, &c.startY, &c.clampX, &c.clampY})
      args.push_back(HarnessArg::Ints(*table));
    args.push_back(HarnessArg::Scalar(int32_t(c.imageH)));
    args.push_back(HarnessArg::Scalar(int32_t(c.imageW)));
  }

  static std::vector<int32_t> FirstIndices() { return {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1}; }

  /// Every coefficient of every tile against the direct DFT at its layout
  /// position; coefficient 0's imaginary part exactly 0.
  void ExpectSpectrum(const TiledCase &c, const std::vector<float> &spectrum) {
    const auto bins = Bins(c.tile);
    int wrong = 0;
    for (unsigned p = 0; p < c.planes; ++p)
      for (unsigned ty = 0; ty < c.tilesY; ++ty)
        for (unsigned tx = 0; tx < c.tilesX; ++tx) {
          size_t t = size_t(p) * c.Tiles() + ty * c.tilesX + tx;
          double tolerance = c.TileTolerance(p, tx, ty);
          const std::vector<float> masked = c.MaskedTile(p, tx, ty);
          for (unsigned q = 0; q < bins.size(); ++q) {
            auto [u, v] = bins[q];
            Complex expected = TileDft(masked.data(), c.tile, u, v);
            size_t at = 2 * (q * size_t(c.Stride()) + t);
            if ((std::fabs(spectrum[at] - expected.real()) > tolerance ||
                 std::fabs(spectrum[at + 1] - expected.imag()) > tolerance) &&
                ++wrong <= 8)
              ADD_FAILURE() << "plane " << p << " tile " << tx << "," << ty << " q " << q
                            << " (u " << u << ", v " << v << "): " << spectrum[at] << ","
                            << spectrum[at + 1] << " expected " << expected;
          }
          EXPECT_EQ(spectrum[2 * t + 1], 0.0f) << "tile " << t;
        }
    EXPECT_EQ(wrong, 0) << generatedIR.substr(0, 4000);
  }
};

TEST_F(TiledFft, ForwardCoefficientsMatchTheDirectDftAtTheirLayoutPositions) {
  // Tile row 1 is masked out entirely: its spectra are zeros. The 7x7 case
  // with 40 planes launches a non-uniform third dimension (groups of 32).
  const struct {
    unsigned tile, tilesX, tilesY, planes;
  } cases[] = {{7, 3, 3, 1}, {7, 3, 3, 3}, {7, 3, 3, 40}, {11, 4, 4, 1},
               {11, 4, 4, 2}, {11, 4, 4, 3}, {11, 4, 3, 2}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.tile << "x" << k.tile << " tiles " << k.tilesX << "x"
                                    << k.tilesY << " planes " << k.planes);
    TiledCase c = TiledCase::Make(k.tile, k.tilesX, k.tilesY, k.planes, 1);
    std::vector<float> spectrum;
    ASSERT_TRUE(Forward(c, spectrum));
    ExpectSpectrum(c, spectrum);
    for (unsigned q = 0; q < Bins(c.tile).size(); ++q)
      for (unsigned tx = 0; tx < c.tilesX; ++tx) {
        size_t at = 2 * (q * size_t(c.Stride()) + 1 * c.tilesX + tx);
        ASSERT_EQ(spectrum[at], 0.0f);
        ASSERT_EQ(spectrum[at + 1], 0.0f);
      }
  }
}

TEST_F(TiledFft, InverseRestoresTheTilesAndWritesNothingPastTheResult) {
  const struct {
    unsigned tile, tilesX, tilesY, planes;
  } cases[] = {{7, 3, 3, 2}, {11, 4, 4, 1}, {11, 4, 4, 2}, {11, 4, 3, 3}};
  const float sentinel = 1234.5f;
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.tile << "x" << k.tile << " planes " << k.planes);
    TiledCase c = TiledCase::Make(k.tile, k.tilesX, k.tilesY, k.planes);
    std::fill(c.clampX.begin(), c.clampX.end(), -1);
    std::vector<float> spectrum, result;
    ASSERT_TRUE(Forward(c, spectrum));
    // The result is two rows and three columns short of the tiled image.
    const unsigned resH = c.imageH - 2, resW = c.imageW - 3;
    ASSERT_TRUE(Inverse(c, spectrum, resH, resW, sentinel, result));
    int wrong = 0;
    for (unsigned p = 0; p < c.planes; ++p)
      for (unsigned y = 0; y < resH; ++y)
        for (unsigned x = 0; x < resW; ++x) {
          float expected = c.image[(size_t(p) * c.imageH + y) * c.imageW + x];
          float got = result[(size_t(p) * resH + y) * resW + x];
          if (std::fabs(got - expected) > 2e-5 * c.tile * c.tile && ++wrong <= 8)
            ADD_FAILURE() << "plane " << p << " at " << y << "," << x << ": " << got
                          << " expected " << expected;
        }
    EXPECT_EQ(wrong, 0);

    // Writes for offsets past the extent would land in the next row, the next
    // plane or behind the last plane: the tail keeps the sentinel.
    for (size_t i = size_t(c.planes) * resH * resW; i < result.size(); ++i)
      ASSERT_EQ(result[i], sentinel) << "element " << i;
  }
}

} // namespace
