// The host reference of a drawn frame: the colour each pixel takes when triangles are drawn
// in order, last on top. Pixels whose centre lies within one pixel of an edge that could
// decide them are left open: the reference is exact where the fill rule cannot matter.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "pixel_reference.h"
#include "render_session.h"

namespace rasterref {

struct Colour {
  double rgba[4];
};

// Distance of (x, y) from the line a -> b, positive on the side of `inside`.
inline double SideDistance(const float a[2], const float b[2], const float inside[2], double x, double y)
{
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double length = std::sqrt(dx * dx + dy * dy);
  const double d = (dx * (y - a[1]) - dy * (x - a[0])) / length;
  const double side = dx * (inside[1] - a[1]) - dy * (inside[0] - a[0]);
  return side > 0 ? d : -d;
}

// The colour at pixel (x, y), or none where an edge passes within a pixel of its centre.
inline std::optional<Colour> Expected(const std::vector<TriangleSpec> &drawn, bool gouraud, uint32_t x, uint32_t y)
{
  const double cx = x + 0.5, cy = y + 0.5;
  for (size_t i = drawn.size(); i-- > 0;) {
    const TriangleSpec &t = drawn[i];
    double distance[3];
    for (int e = 0; e < 3; e++)
      distance[e] = SideDistance(t.xy[(e + 1) % 3], t.xy[(e + 2) % 3], t.xy[e], cx, cy);
    const double nearest = std::fmin(distance[0], std::fmin(distance[1], distance[2]));
    if (nearest <= -1)
      continue;
    if (nearest < 1)
      return std::nullopt;
    Colour c{};
    double weight[3] = {1, 0, 0};
    if (gouraud) {
      // Barycentric weights from the areas opposite each corner.
      auto area = [](const float a[2], const float b[2], double px, double py) {
        return (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
      };
      const double whole = area(t.xy[0], t.xy[1], t.xy[2][0], t.xy[2][1]);
      for (int v = 0; v < 3; v++) weight[v] = area(t.xy[(v + 1) % 3], t.xy[(v + 2) % 3], cx, cy) / whole;
    }
    for (int v = 0; v < 3; v++)
      for (int k = 0; k < 4; k++) c.rgba[k] += weight[v] * t.rgba[v][k];
    return c;
  }
  return std::nullopt;  // nothing drawn there: the caller knows what the surface held
}

// A channel of a stored pixel and the reference's value rounded to the channel's width.
inline uint32_t Channel(uint32_t format, uint32_t stored, int k)
{
  const pixref::Layout &l = pixref::LayoutOf(format);
  return l.bits[k] ? (stored >> l.shift[k]) & ((1u << l.bits[k]) - 1) : 0;
}

inline uint32_t Rounded(uint32_t format, const Colour &c, int k)
{
  const pixref::Layout &l = pixref::LayoutOf(format);
  if (l.bits[k] == 0) return 0;
  const double max = double((1u << l.bits[k]) - 1);
  const double v = std::fmin(1.0, std::fmax(0.0, c.rgba[k]));
  return uint32_t(std::floor(v * max + 0.5));
}

}  // namespace rasterref
