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

#include <algorithm>
#include <cmath>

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

void DrawTriangleInto(const DrawTriangle &t, const DrawTarget &target, uint8_t *base)
{
  Point p[3];
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(t.v[i].x) || !std::isfinite(t.v[i].y))
      return;
    p[i] = {t.v[i].x, t.v[i].y};
  }
  // Order the corners so the inside is where all three edge values are positive.
  int order[3] = {0, 1, 2};
  double area = Edge(p[0], p[1], p[2]);
  if (area == 0)
    return;
  if (area < 0) {
    std::swap(order[1], order[2]);
    area = -area;
  }
  const Point a = p[order[0]], b = p[order[1]], c = p[order[2]];
  const bool topLeft[3] = {TopLeft(b, c), TopLeft(c, a), TopLeft(a, b)};

  const double minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
  const double minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
  const int64_t x0 = std::max<int64_t>(0, int64_t(std::floor(std::max(minX - 0.5, -1.0))));
  const int64_t y0 = std::max<int64_t>(0, int64_t(std::floor(std::max(minY - 0.5, -1.0))));
  const int64_t x1 = std::min<int64_t>(int64_t(target.width) - 1, int64_t(std::ceil(std::min(maxX, 1e9))));
  const int64_t y1 = std::min<int64_t>(int64_t(target.height) - 1, int64_t(std::ceil(std::min(maxY, 1e9))));

  const uint32_t bytesPerPixel = FindPixelFormat(target.format)->bytesPerPixel;
  double flat[4];
  for (int k = 0; k < 4; ++k)
    flat[k] = t.v[0].colour[k];
  const uint32_t flatPixel = Pack(target.format, flat);
  for (int64_t y = y0; y <= y1; ++y) {
    for (int64_t x = x0; x <= x1; ++x) {
      const Point centre{double(x) + 0.5, double(y) + 0.5};
      const double w[3] = {Edge(b, c, centre), Edge(c, a, centre), Edge(a, b, centre)};
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e)
        inside = w[e] > 0 || (w[e] == 0 && topLeft[e]);
      if (!inside)
        continue;
      uint32_t pixel = flatPixel;
      if (t.gouraud) {
        double rgba[4] = {0, 0, 0, 0};
        for (int corner = 0; corner < 3; ++corner)
          for (int k = 0; k < 4; ++k)
            rgba[k] += w[corner] / area * t.v[order[corner]].colour[k];
        pixel = Pack(target.format, rgba);
      }
      StorePixel(base + (uint64_t(y) * target.pitch + uint64_t(x)) * bytesPerPixel, bytesPerPixel, pixel);
    }
  }
}

}  // namespace

void Rasterise(const KickDrawing &drawing)
{
  const DrawTarget &target = drawing.target;
  uint8_t *base = static_cast<uint8_t *>(target.memory->host) + target.offset;
  for (const DrawTriangle &triangle : drawing.triangles)
    DrawTriangleInto(triangle, target, base);
}

}  // namespace devsvc
