// Draws a kick's triangles into its render target, in painter's order.
//
// A pixel is drawn when its centre (x + 0.5, y + 0.5) lies inside the triangle; a centre
// exactly on an edge counts only for a top edge (horizontal, the triangle below it) or a
// left edge (the triangle to its right), so triangles that share an edge draw each pixel
// once. Triangles of zero area, or with a position that is not finite, draw nothing.
// Colours are clamped to [0, 1] and rounded to nearest (halves up) at the format's channel
// width; flat shading takes vertex 0's colour, Gouraud shading interpolates linearly in
// screen space.
#include "pixels.h"
#include "render.h"

#include "band_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace devsvc {
namespace {

struct Point {
  double x, y;
};

// Twice the signed area of (a, b, p): positive when p lies to the right of a -> b with y
// pointing down.
double Edge(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

bool TopLeft(Point a, Point b)
{
  const double dx = b.x - a.x, dy = b.y - a.y;
  return (dy == 0 && dx > 0) || dy < 0;
}

uint32_t Quantise(double value, uint32_t max)
{
  if (!(value > 0))
    return 0;
  if (value >= 1)
    return max;
  return uint32_t(std::floor(value * max + 0.5));
}

uint32_t Pack(uint32_t format, const double rgba[4])
{
  switch (format) {
  case 85:
    return Quantise(rgba[2], 31) | Quantise(rgba[1], 63) << 5 | Quantise(rgba[0], 31) << 11;
  case 90:
    return Quantise(rgba[2], 255) | Quantise(rgba[1], 255) << 8 | Quantise(rgba[0], 255) << 16 | 0xFF000000u;
  default:  // 89
    return Quantise(rgba[2], 255) | Quantise(rgba[1], 255) << 8 | Quantise(rgba[0], 255) << 16 |
           Quantise(rgba[3], 255) << 24;
  }
}

// A triangle made ready for drawing: its corners ordered so that the inside is where all
// three edge values are positive, and the rows and columns it may touch.
struct SetUp {
  const DrawTriangle *triangle;
  int order[3];
  Point corner[3];          // a, b, c
  double area;
  bool topLeft[3];          // of the edges b -> c, c -> a, a -> b
  double xPerRow[3];        // of the edges, where not horizontal: an estimate only
  int64_t x0, x1, y0, y1;   // inclusive, inside the target
  uint32_t flatPixel;
};

bool SetUpTriangle(const DrawTriangle &t, const DrawTarget &target, SetUp &s)
{
  Point p[3];
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(t.v[i].x) || !std::isfinite(t.v[i].y))
      return false;
    p[i] = {t.v[i].x, t.v[i].y};
  }
  s.triangle = &t;
  s.order[0] = 0, s.order[1] = 1, s.order[2] = 2;
  s.area = Edge(p[0], p[1], p[2]);
  if (s.area == 0)
    return false;
  if (s.area < 0) {
    std::swap(s.order[1], s.order[2]);
    s.area = -s.area;
  }
  const Point a = p[s.order[0]], b = p[s.order[1]], c = p[s.order[2]];
  s.corner[0] = a, s.corner[1] = b, s.corner[2] = c;
  s.topLeft[0] = TopLeft(b, c), s.topLeft[1] = TopLeft(c, a), s.topLeft[2] = TopLeft(a, b);
  for (int e = 0; e < 3; ++e) {
    const Point from = s.corner[(e + 1) % 3], to = s.corner[(e + 2) % 3];
    s.xPerRow[e] = to.y != from.y ? (to.x - from.x) / (to.y - from.y) : 0;
  }

  const double minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
  const double minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
  s.x0 = std::max<int64_t>(0, int64_t(std::floor(std::max(minX - 0.5, -1.0))));
  s.y0 = std::max<int64_t>(0, int64_t(std::floor(std::max(minY - 0.5, -1.0))));
  s.x1 = std::min<int64_t>(int64_t(target.width) - 1, int64_t(std::ceil(std::min(maxX, 1e9))));
  s.y1 = std::min<int64_t>(int64_t(target.height) - 1, int64_t(std::ceil(std::min(maxY, 1e9))));
  double flat[4];
  for (int k = 0; k < 4; ++k)
    flat[k] = t.v[0].colour[k];
  s.flatPixel = Pack(target.format, flat);
  return s.x0 <= s.x1 && s.y0 <= s.y1;
}

// The columns of row y whose centres are inside, as [*from, *to]; empty when *from > *to.
// An edge value is monotonic along a row, also as computed in floating point, so each edge
// leaves a half-row: its end is estimated, then settled with the same test a per-pixel walk
// would make, so the span holds exactly the pixels that walk would draw.
void RowSpan(const SetUp &s, int64_t y, int64_t *from, int64_t *to)
{
  int64_t lo = s.x0, hi = s.x1;
  const double cy = double(y) + 0.5;
  for (int e = 0; e < 3 && lo <= hi; ++e) {
    const Point a = s.corner[(e + 1) % 3], b = s.corner[(e + 2) % 3];
    const bool topLeft = s.topLeft[e];
    auto inside = [&](int64_t x) {
      const double w = Edge(a, b, Point{double(x) + 0.5, cy});
      return w > 0 || (w == 0 && topLeft);
    };
    const double dy = b.y - a.y;
    if (dy == 0) {  // the same value all along the row
      if (!inside(lo))
        hi = lo - 1;
      continue;
    }
    // Where the edge crosses the row, as a pixel column (its centre on the edge).
    const double crossing = a.x + s.xPerRow[e] * (cy - a.y) - 0.5;
    const double clamped = std::min(std::max(crossing, double(lo) - 1), double(hi) + 1);
    int64_t x = int64_t(clamped);  // towards zero; the walks below settle it
    if (dy < 0) {  // inside to the right of the crossing
      while (x > lo && inside(x - 1))
        --x;
      while (x <= hi && !inside(x))
        ++x;
      lo = std::max(lo, x);
    } else {       // inside to the left
      while (x < hi && inside(x + 1))
        ++x;
      while (x >= lo && !inside(x))
        --x;
      hi = std::min(hi, x);
    }
  }
  *from = lo;
  *to = hi;
}

// Draws the triangle's part in rows [rowBegin, rowEnd).
void DrawRows(const SetUp &s, const DrawTarget &target, uint8_t *base, uint32_t bytesPerPixel, int64_t rowBegin,
              int64_t rowEnd)
{
  const DrawTriangle &t = *s.triangle;
  const Point a = s.corner[0], b = s.corner[1], c = s.corner[2];
  const int64_t last = std::min(s.y1, rowEnd - 1);
  for (int64_t y = std::max(s.y0, rowBegin); y <= last; ++y) {
    int64_t from, to;
    RowSpan(s, y, &from, &to);
    uint8_t *row = base + uint64_t(y) * target.pitch * bytesPerPixel;
    if (!t.gouraud) {
      if (bytesPerPixel == 4 && reinterpret_cast<uintptr_t>(row) % alignof(uint32_t) == 0) {
        if (from <= to)
          std::fill_n(reinterpret_cast<uint32_t *>(row) + from, to - from + 1, s.flatPixel);
      } else {
        for (int64_t x = from; x <= to; ++x)
          StorePixel(row + uint64_t(x) * bytesPerPixel, bytesPerPixel, s.flatPixel);
      }
      continue;
    }
    for (int64_t x = from; x <= to; ++x) {
      const Point centre{double(x) + 0.5, double(y) + 0.5};
      const double w[3] = {Edge(b, c, centre), Edge(c, a, centre), Edge(a, b, centre)};
      double rgba[4] = {0, 0, 0, 0};
      for (int corner = 0; corner < 3; ++corner)
        for (int k = 0; k < 4; ++k)
          rgba[k] += w[corner] / s.area * t.v[s.order[corner]].colour[k];
      StorePixel(row + uint64_t(x) * bytesPerPixel, bytesPerPixel, Pack(target.format, rgba));
    }
  }
}

// Below this many pixels of bounding boxes a kick is drawn on its job thread alone.
constexpr uint64_t kPixelsWorthSharing = 1u << 16;
// Bands per drawing thread: more bands than threads even out triangles that cover some
// rows more than others.
constexpr uint32_t kBandsPerThread = 4;
constexpr int64_t kMinBandRows = 4;

}  // namespace

void Rasterise(const KickDrawing &drawing)
{
  const DrawTarget &target = drawing.target;
  uint8_t *base = static_cast<uint8_t *>(target.memory->host) + target.offset;
  const uint32_t bytesPerPixel = FindPixelFormat(target.format)->bytesPerPixel;
  std::vector<SetUp> triangles;
  triangles.reserve(drawing.triangles.size());
  uint64_t pixels = 0;
  for (const DrawTriangle &triangle : drawing.triangles) {
    SetUp s;
    if (!SetUpTriangle(triangle, target, s))
      continue;
    triangles.push_back(s);
    pixels += uint64_t(s.x1 - s.x0 + 1) * uint64_t(s.y1 - s.y0 + 1);
  }
  // Bands of rows, each drawn in painter's order by one thread: the bands do not overlap,
  // so the order within each is the whole order.
  const uint32_t threads =
      pixels < kPixelsWorthSharing ? 1 : std::min(RasterThreads(), BandPoolThreads() + 1);
  const int64_t height = target.height;
  const uint32_t bands =
      threads == 1 ? 1 : uint32_t(std::max<int64_t>(1, std::min<int64_t>(threads * kBandsPerThread, height / kMinBandRows)));
  RunBands(bands, threads - 1, [&](uint32_t band) {
    const int64_t rowBegin = height * band / bands, rowEnd = height * (band + 1) / bands;
    for (const SetUp &s : triangles)
      if (s.y0 < rowEnd && s.y1 >= rowBegin)
        DrawRows(s, target, base, bytesPerPixel, rowBegin, rowEnd);
  });
}

}  // namespace devsvc
