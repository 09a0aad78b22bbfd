// The rasteriser against a per-pixel walk written from the fill rule: every pixel whose
// centre is inside (a centre on an edge only for a top or left edge) takes the colour of
// the last triangle that covers it. Kicks large enough to be shared out in bands of rows
// among threads must give the same bytes, to the bit, as a kick drawn on one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pixels.h"
#include "render.h"
#include "scoped_env.h"

namespace {

using devsvc::DrawTriangle;
using devsvc::KickDrawing;

// The fill rule, pixel by pixel, in painter's order.
std::vector<uint8_t> WalkReference(const KickDrawing &d, uint32_t bytesPerPixel, std::vector<uint8_t> image)
{
  const auto &t = d.target;
  for (const DrawTriangle &tri : d.triangles) {
    double x[3], y[3];
    for (int i = 0; i < 3; ++i)
      x[i] = tri.v[i].x, y[i] = tri.v[i].y;
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0 || !std::isfinite(area))
      continue;
    // Corners in the order that makes the area positive.
    const int o[3] = {0, area > 0 ? 1 : 2, area > 0 ? 2 : 1};
    for (uint32_t py = 0; py < t.height; ++py)
      for (uint32_t px = 0; px < t.width; ++px) {
        const double cx = px + 0.5, cy = py + 0.5;
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e) {
          const double ax = x[o[(e + 1) % 3]], ay = y[o[(e + 1) % 3]];
          const double bx = x[o[(e + 2) % 3]], by = y[o[(e + 2) % 3]];
          const double w = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
          const bool topLeft = (by - ay == 0 && bx - ax > 0) || by - ay < 0;
          inside = w > 0 || (w == 0 && topLeft);
        }
        if (!inside)
          continue;
        double rgba[4];
        for (int k = 0; k < 4; ++k)
          rgba[k] = tri.v[0].colour[k];
        uint32_t stored;
        if (bytesPerPixel == 2) {
          auto q = [](double v, int max) { return uint32_t(std::floor(std::fmin(1, std::fmax(0, v)) * max + 0.5)); };
          stored = q(rgba[2], 31) | q(rgba[1], 63) << 5 | q(rgba[0], 31) << 11;
        } else {
          auto q = [](double v) { return uint32_t(std::floor(std::fmin(1, std::fmax(0, v)) * 255 + 0.5)); };
          // Format 90's spare byte is written 0xFF; 89 takes the alpha.
          stored = q(rgba[2]) | q(rgba[1]) << 8 | q(rgba[0]) << 16 | (t.format == 90 ? 0xFFu : q(rgba[3])) << 24;
        }
        std::memcpy(&image[(size_t(py) * t.pitch + px) * bytesPerPixel], &stored, bytesPerPixel);
      }
  }
  return image;
}

struct RasterCase {
  const char *name;
  uint32_t format, width, height, pitch, triangles;
  float spread;   // how far corners may lie outside the target, in target sizes
};

class Raster : public testing::TestWithParam<RasterCase> {};

KickDrawing RandomKick(const RasterCase &c, std::vector<uint8_t> &memory)
{
  KickDrawing d;
  const uint32_t bpp = c.format == 85 ? 2 : 4;
  memory.assign(size_t(c.pitch) * c.height * bpp, 0x5A);
  d.target.memory = std::make_shared<devsvc::Allocation>(nullptr, "target");
  d.target.memory->host = std::malloc(memory.size());
  std::memcpy(d.target.memory->host, memory.data(), memory.size());
  d.target.pitch = c.pitch;
  d.target.format = c.format;
  d.target.width = c.width;
  d.target.height = c.height;
  std::mt19937 random(c.triangles);
  // Corners on pixel centres, on half and whole pixels and anywhere, so edges run through
  // centres, and pairs of triangles that share an edge.
  auto coordinate = [&](float size) {
    const float v = std::uniform_real_distribution<float>(-c.spread, 1 + c.spread)(random) * size;
    switch (random() % 3) {
    case 0: return std::floor(v) + 0.5f;
    case 1: return std::round(v * 2) / 2;
    default: return v;
    }
  };
  while (d.triangles.size() < c.triangles) {
    DrawTriangle t{};
    for (auto &v : t.v) {
      v.x = coordinate(float(c.width));
      v.y = coordinate(float(c.height));
      for (float &channel : v.colour)
        channel = std::uniform_real_distribution<float>(-0.1f, 1.1f)(random);
    }
    d.triangles.push_back(t);
    DrawTriangle other = t;  // across the edge v1 - v2
    other.v[0].x = t.v[1].x + t.v[2].x - t.v[0].x;
    other.v[0].y = t.v[1].y + t.v[2].y - t.v[0].y;
    other.v[0].colour[0] = 1 - t.v[0].colour[0];
    d.triangles.push_back(other);
  }
  return d;
}

TEST_P(Raster, BandsOnAllThreadsMatchThePixelWalk)
{
  const RasterCase &c = GetParam();
  std::vector<uint8_t> before;
  KickDrawing d = RandomKick(c, before);
  const uint32_t bpp = c.format == 85 ? 2 : 4;
  const std::vector<uint8_t> expected = WalkReference(d, bpp, before);
  devsvc::Rasterise(d);
  const uint8_t *got = static_cast<const uint8_t *>(d.target.memory->host);
  size_t wrong = 0;
  for (size_t i = 0; i < expected.size(); i += bpp)
    if (std::memcmp(got + i, &expected[i], bpp) != 0 && ++wrong <= 5)
      ADD_FAILURE() << "pixel " << i / bpp % c.pitch << ", " << i / bpp / c.pitch << " differs";
  EXPECT_EQ(wrong, 0u);
}

// Small kicks stay on the job thread; a large one (many pixels of bounding boxes) is
// shared out; the padded pitch leaves columns past the width that nothing may write.
INSTANTIATE_TEST_SUITE_P(Kicks, Raster,
                         testing::Values(RasterCase{"small_89", 89, 37, 23, 37, 12, 0.3f},
                                         RasterCase{"banded_89", 89, 160, 130, 167, 120, 0.5f},
                                         RasterCase{"banded_85", 85, 150, 97, 160, 90, 0.2f},
                                         RasterCase{"banded_90_thin", 90, 301, 9, 301, 60, 0.1f}),
                         [](const testing::TestParamInfo<RasterCase> &info) { return std::string(info.param.name); });

// One thread and every thread give the same bytes on a kick of overlapping full-size
// triangles, in flat and Gouraud shading.
TEST(Raster, OneThreadAndAllThreadsGiveTheSameBytes)
{
  for (bool gouraud : {false, true}) {
    std::vector<uint8_t> before;
    KickDrawing one = RandomKick({"full", 89, 200, 150, 200, 200, 0.6f}, before);
    for (DrawTriangle &t : one.triangles)
      t.gouraud = gouraud;
    KickDrawing all = one;
    all.target.memory = std::make_shared<devsvc::Allocation>(nullptr, "target");
    all.target.memory->host = std::malloc(before.size());
    std::memcpy(all.target.memory->host, before.data(), before.size());
    {
      ScopedEnv single("KSX_DEVSVC_RASTER_THREADS", "1");
      devsvc::Rasterise(one);
    }
    devsvc::Rasterise(all);
    EXPECT_EQ(std::memcmp(one.target.memory->host, all.target.memory->host, before.size()), 0) << gouraud;
    EXPECT_NE(std::memcmp(one.target.memory->host, before.data(), before.size()), 0);
  }
}

}  // namespace
