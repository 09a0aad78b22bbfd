// The fft and ifft kernels as the compiler writes them, built through the OpenCL
// driver and run with their own work sizes (seven-tile launches of 40 planes are
// not whole work-groups and are split by the driver), against direct DFTs of the
// masked tiles in double.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "codegen_device_fixture.h"
#include "codegen_nodes.h"
#include "frequency_test_data.h"

namespace {

using Complex = std::complex<double>;
using DeviceComplex = std::complex<float>;

struct TileGeometry {
  uint32_t n;     ///< tile side
  uint32_t tiles; ///< tiles per row and column
  uint32_t side;  ///< image side
  const FftTableSet &tables;

  explicit TileGeometry(uint32_t tile)
      : n(tile), tiles(tile == 11 ? 4 : 3), side(tile == 11 ? 27 : 13), tables(FftTablesFor(side)) {
  }
  uint32_t PerPlane() const { return tiles * tiles; }
};

// Every coefficient of every tile of every plane against the direct DFT of the
// tile as the tables cut and mask it, at its place in the [bins, C, tiles] layout.
TEST_F(DeviceKernels, TiledFftCoefficientsOfEveryTile) {
  const std::pair<uint32_t, uint64_t> cases[] = {{7, 3}, {7, 40}, {11, 3}, {11, 2}};
  for (auto [tile, planes] : cases) {
    SCOPED_TRACE(std::to_string(tile) + "x" + std::to_string(tile) + " tiles, " +
                 std::to_string(planes) + " planes");
    const TileGeometry g(tile);
    NodeFactory f;
    UopNode *root = f.TiledFft(tile, planes);
    const std::vector<float> image =
        RandomFloats(planes * g.side * g.side, unsigned(tile + planes));
    const std::vector<DeviceComplex> spectra = Run<DeviceComplex, float>(root, {image});
    ASSERT_EQ(spectra.size(), root->ElementCount());
    const auto bins = Bins(tile);
    const uint64_t stride = planes * g.PerPlane();
    unsigned mismatches = 0;
    for (uint64_t c = 0; c < planes; ++c)
      for (uint32_t ty = 0; ty < g.tiles; ++ty)
        for (uint32_t tx = 0; tx < g.tiles; ++tx) {
          std::vector<double> t(tile * tile);
          double magnitude = 0;
          for (uint32_t y = 0; y < tile; ++y)
            for (uint32_t x = 0; x < tile; ++x) {
              const bool kept =
                  g.tables.clampTable[ty * tile + y] && g.tables.clampTable[tx * tile + x];
              const uint32_t row = g.tables.startTable[ty] + y, col = g.tables.startTable[tx] + x;
              t[y * tile + x] = kept ? image[(c * g.side + row) * g.side + col] : 0.0;
              magnitude += std::fabs(t[y * tile + x]);
            }
          const uint64_t at = c * g.PerPlane() + ty * g.tiles + tx;
          for (size_t q = 0; q < bins.size(); ++q) {
            const Complex expected = TileDft(t.data(), tile, bins[q].first, bins[q].second);
            const DeviceComplex got = spectra[q * stride + at];
            if (std::abs(Complex(got.real(), got.imag()) - expected) > 1e-5 * magnitude + 1e-6 &&
                ++mismatches <= 5)
              ADD_FAILURE() << "plane " << c << " tile " << ty << "," << tx << " coefficient " << q
                            << ": " << got << " expected " << expected;
          }
          EXPECT_EQ(spectra[at].imag(), 0.0f);
        }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Half spectra of random tiles back to the image: each image position comes from
// the tile position whose result offsets name it, divided back to the tile value.
TEST_F(DeviceKernels, TiledIfftRestoresTheTilesAtTheirOffsets) {
  const std::pair<uint32_t, uint64_t> cases[] = {{7, 8}, {7, 40}, {11, 3}, {11, 4}};
  for (auto [tile, planes] : cases) {
    SCOPED_TRACE(std::to_string(tile) + "x" + std::to_string(tile) + " tiles, " +
                 std::to_string(planes) + " planes");
    const TileGeometry g(tile);
    NodeFactory f;
    UopNode *root = f.TiledIfft(tile, planes);
    const auto bins = Bins(tile);
    const uint64_t stride = planes * g.PerPlane();
    const std::vector<float> tiles = RandomFloats(stride * tile * tile, unsigned(tile * planes));
    std::vector<DeviceComplex> spectra(bins.size() * stride);
    std::vector<double> expected(planes * g.side * g.side, NAN);
    for (uint64_t k = 0; k < planes; ++k)
      for (uint32_t ty = 0; ty < g.tiles; ++ty)
        for (uint32_t tx = 0; tx < g.tiles; ++tx) {
          const uint64_t at = k * g.PerPlane() + ty * g.tiles + tx;
          const std::vector<double> t(tiles.begin() + at * tile * tile,
                                      tiles.begin() + (at + 1) * tile * tile);
          for (size_t q = 0; q < bins.size(); ++q)
            spectra[q * stride + at] =
                DeviceComplex(TileDft(t.data(), tile, bins[q].first, bins[q].second));
          for (uint32_t y = 0; y < tile; ++y)
            for (uint32_t x = 0; x < tile; ++x) {
              const int32_t row = g.tables.outIndexTable[ty * tile + y];
              const int32_t col = g.tables.outIndexTable[tx * tile + x];
              if (row < int32_t(g.side) && col < int32_t(g.side))
                expected[(k * g.side + uint32_t(row)) * g.side + uint32_t(col)] = t[y * tile + x];
            }
        }
    const std::vector<float> image = Run<float, DeviceComplex>(root, {spectra}, -777.0f);
    ASSERT_EQ(image.size(), expected.size());
    unsigned mismatches = 0;
    for (size_t i = 0; i < image.size(); ++i)
      if (!(std::fabs(image[i] - expected[i]) <= 1e-5) && ++mismatches <= 5)
        ADD_FAILURE() << "element " << i << ": " << image[i] << " expected " << expected[i];
    EXPECT_EQ(mismatches, 0u);
  }
}

} // namespace
