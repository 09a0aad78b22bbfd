// Runs qnt_triangle_test_offscreen in a directory of its own and reads what it leaves: the
// PPM dump and the display's dump of the last presented buffer. Holds the host reference of
// a frame, computed from the frame formulas: the background triangle, then the frame's
// triangles from the last to the first, each flat in its first vertex's colour or Gouraud.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace qtt {

inline std::string ReadFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh working directory per run, where the PPM file lands; removed with its owner.
struct ScratchDirectory {
  std::string path;
  explicit ScratchDirectory(std::string where) : path(std::move(where))
  {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    EXPECT_TRUE(std::filesystem::create_directories(path, error)) << path << ": " << error.message();
  }
  ~ScratchDirectory()
  {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;
};

inline std::string ScratchPath(const std::string &name)
{
  return testing::TempDir() + "qtt_" + name + "_" + std::to_string(::getpid());
}

inline ksxtest::RunResult Run(const std::vector<std::string> &args, std::vector<std::string> env = {},
                              const std::string &dir = "", double timeoutSeconds = 120)
{
  ksxtest::RunOptions options;
  options.env = std::move(env);
  options.env.push_back("KSX_DEVSVC_STRICT_DISCONNECT=1");
  options.workingDirectory = dir;
  options.timeoutSeconds = timeoutSeconds;
  return ksxtest::RunProgram(QNT_TRIANGLE_TEST_PATH, args, options);
}

// An image as R, G, B bytes, row by row.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

inline bool ReadPPM(const std::string &path, Image &image)
{
  const std::string bytes = ReadFile(path);
  int used = 0;
  if (std::sscanf(bytes.c_str(), "P6\n%u %u\n255\n%n", &image.width, &image.height, &used) != 2 || used == 0)
    return false;
  image.rgb.assign(bytes.begin() + used, bytes.end());
  return image.rgb.size() == size_t(image.width) * image.height * 3;
}

// The display stand-in's dump ("RAMK w h format stride", then the stored rows) of a 32-bit
// format, as R, G, B from bytes 2, 1, 0 of each pixel.
inline bool ReadDisplayDump(const std::string &path, Image &image)
{
  const std::string bytes = ReadFile(path);
  uint32_t format = 0, stride = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "RAMK %u %u %u %u\n%n", &image.width, &image.height, &format, &stride, &used) !=
          4 ||
      used == 0 || (format != 89 && format != 90) || bytes.size() != used + size_t(stride) * image.height)
    return false;
  image.rgb.resize(size_t(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c)
        image.rgb[(size_t(y) * image.width + x) * 3 + c] = uint8_t(bytes[used + size_t(y) * stride + 4 * x + 2 - c]);
  return true;
}

struct Colour {
  float r, g, b;
};

// What a frame draws, from the options that shape it.
struct Frame {
  uint32_t width = 800, height = 600;      // one grid cell
  uint32_t style = 1;
  uint32_t tpf = 4, tpf2 = 4, fpr = 200;
  uint32_t counter = 0;                    // frame counter of the dumped frame
  Colour vc{1, 0, 0}, vc2{1, 0, 0}, vc3{0.37890625f, 0.25390625f, 0.12890625f};
  Colour bg{0.37890625f, 0.25390625f, 0.12890625f};
  bool gouraud = false;
};

struct Triangle {
  float x[3], y[3];
  Colour c[3];
};

// The frame's triangles in drawing order, with the program's own float arithmetic.
inline std::vector<Triangle> Scene(const Frame &f)
{
  const float pi = 3.14159265358979f;
  const uint32_t phase = f.counter % f.fpr;
  const float half = float(f.fpr) / 2.0f, t = std::fabs((float(phase) - half) / half);
  const uint32_t count = uint32_t(std::floor((1.0f - t) * float(f.tpf2) + t * float(f.tpf) + 0.5f));
  std::vector<Triangle> scene;
  const float w = float(f.width), h = float(f.height);
  scene.push_back({{0, 2 * w, 0}, {0, 0, 2 * h}, {f.bg, f.bg, f.bg}});
  const float n = float((f.style == 2 || f.style == 3) && count < 3 ? 3 : count);
  const float r = 2.0f * pi * float(phase) / float(f.fpr);
  const float cx = w / 2.0f, cy = h / 2.0f;
  const uint32_t small = f.width < f.height ? f.width : f.height;
  const float radius = float(small / 2);
  const Colour c{f.vc2.r * (1 - t) + f.vc.r * t, f.vc2.g * (1 - t) + f.vc.g * t, f.vc2.b * (1 - t) + f.vc.b * t};
  for (uint32_t i = count; i >= 1; --i) {
    const float k = float(i - 1) / n;
    Triangle tri;
    tri.c[0] = {c.r * (1 - k) + f.vc3.r * k, c.g * (1 - k) + f.vc3.g * k, c.b * (1 - k) + f.vc3.b * k};
    tri.c[1] = {1, 1, 1};
    tri.c[2] = {0, 0, 0};
    auto on = [&](int v, float angle, float rad) {
      tri.x[v] = std::cos(angle) * rad + cx;
      tri.y[v] = std::sin(angle) * rad + cy;
    };
    switch (f.style) {
    case 1: {
      const float a = r - 2.0f * pi * k / 3.0f;
      for (int v = 0; v < 3; ++v)
        on(v, a + 2.0f * pi * float(v) / 3.0f, radius);
      break;
    }
    case 2: {
      const float a = r - 2.0f * pi * k;
      tri.x[0] = cx, tri.y[0] = cy;
      on(1, a, radius);
      on(2, a + 2.0f * pi / n, radius);
      break;
    }
    case 3: {
      const float a = r - 2.0f * pi * k, hh = pi / n;
      const float inner = std::trunc(radius / 2.0f / std::cos(hh));
      on(0, a, radius);
      on(1, a - hh, inner);
      on(2, a + hh, inner);
      break;
    }
    case 4: {
      const float a = r - 2.0f * pi * k, q = float(small / 4);
      const float mx = cx + std::cos(a) * q, my = cy + std::sin(a) * q;
      tri.x[0] = mx + q, tri.y[0] = my;
      tri.x[1] = mx - 0.50000006f * q, tri.y[1] = my + 0.8660254f * q;
      tri.x[2] = mx - 0.4999999f * q, tri.y[2] = my - 0.86602545f * q;
      break;
    }
    default:
      ADD_FAILURE() << "no reference for style " << f.style;
    }
    scene.push_back(tri);
  }
  return scene;
}

// Smallest signed distance from (px, py) to the triangle's edge lines, positive inside.
inline double InsideDistance(const Triangle &t, double px, double py, double bary[3])
{
  double area = (double(t.x[1]) - t.x[0]) * (double(t.y[2]) - t.y[0]) -
                (double(t.x[2]) - t.x[0]) * (double(t.y[1]) - t.y[0]);
  const double sign = area < 0 ? -1 : 1;
  double least = 1e30;
  for (int e = 0; e < 3; ++e) {
    const int a = (e + 1) % 3, b = (e + 2) % 3;  // the edge opposite vertex e
    const double ex = double(t.x[b]) - t.x[a], ey = double(t.y[b]) - t.y[a];
    const double cross = ex * (py - t.y[a]) - ey * (px - t.x[a]);
    const double length = std::sqrt(ex * ex + ey * ey);
    const double d = length > 0 ? sign * cross / length : -1e30;
    bary[e] = area != 0 ? sign * cross / (sign * area) : 0;
    least = std::min(least, d);
  }
  return least;
}

inline int Channel(float c) { return int(std::lround(double(c) * 255.0)); }

// Compares a cell of `image` at (x0, y0) with the frame's reference. Going down from the
// topmost triangle, the triangles that come within 1 pixel of a pixel's centre are its
// candidates, down to the first that holds the centre at least 1 pixel inside: where an
// edge passes that close the fill rule decides, so the pixel must show the colour of one
// of them (within `tolerance`); without such a triangle the pixel is left out. Every
// `step`-th pixel of every `step`-th row is compared (frames of tens of thousands of
// triangles are sampled). Returns the number of pixels compared.
inline size_t ExpectCell(const Image &image, uint32_t x0, uint32_t y0, const Frame &f, int tolerance = 0,
                         uint32_t step = 1)
{
  const std::vector<Triangle> scene = Scene(f);
  // A triangle cannot reach a pixel centre more than 1 pixel outside its bounding box.
  struct Box {
    float x0, y0, x1, y1;
  };
  std::vector<Box> boxes;
  for (const Triangle &t : scene)
    boxes.push_back({std::min({t.x[0], t.x[1], t.x[2]}) - 1, std::min({t.y[0], t.y[1], t.y[2]}) - 1,
                     std::max({t.x[0], t.x[1], t.x[2]}) + 1, std::max({t.y[0], t.y[1], t.y[2]}) + 1});
  struct Candidate {
    int rgb[3];
  };
  std::vector<Candidate> candidates;
  size_t compared = 0, sampled = 0, mismatches = 0;
  for (uint32_t y = 0; y < f.height; y += step) {
    for (uint32_t x = 0; x < f.width; x += step) {
      ++sampled;
      const double px = x + 0.5, py = y + 0.5;
      candidates.clear();
      bool decided = false;
      for (size_t i = scene.size(); i-- > 0 && !decided;) {
        const Box &b = boxes[i];
        if (px < b.x0 || px > b.x1 || py < b.y0 || py > b.y1)
          continue;
        double bary[3];
        const Triangle &t = scene[i];
        const double d = InsideDistance(t, px, py, bary);
        if (d <= -1)
          continue;
        decided = d >= 1;
        Candidate c;
        for (int ch = 0; ch < 3; ++ch) {
          auto get = [&](const Colour &colour) { return ch == 0 ? colour.r : ch == 1 ? colour.g : colour.b; };
          if (f.gouraud) {
            // Outside the triangle the weights leave [0, 1]; the drawn colour is clamped.
            const double v = bary[0] * get(t.c[0]) + bary[1] * get(t.c[1]) + bary[2] * get(t.c[2]);
            c.rgb[ch] = int(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255.0));
          } else {
            c.rgb[ch] = Channel(get(t.c[0]));
          }
        }
        candidates.push_back(c);
      }
      if (!decided)
        continue;
      const uint8_t *got = image.At(x0 + x, y0 + y);
      ++compared;
      bool same = false;
      for (const Candidate &c : candidates) {
        bool match = true;
        for (int ch = 0; ch < 3; ++ch)
          match = match && std::abs(int(got[ch]) - c.rgb[ch]) <= tolerance;
        same = same || match;
      }
      const Candidate &expected = candidates.back();
      if (!same && ++mismatches <= 5)
        ADD_FAILURE() << "pixel (" << x0 + x << ", " << y0 + y << "): got " << int(got[0]) << ", " << int(got[1])
                      << ", " << int(got[2]) << "; expected " << expected.rgb[0] << ", " << expected.rgb[1] << ", "
                      << expected.rgb[2] << " (or one of " << candidates.size() - 1 << " triangles above)";
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // Edges take only a thin band: nearly all of the cell is compared.
  EXPECT_GT(compared, sampled * 3 / 4);
  return compared;
}

// Lines of `text` that begin with `prefix`.
inline size_t CountLines(const std::string &text, const std::string &prefix)
{
  size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    count += line.rfind(prefix, 0) == 0;
  return count;
}

// Lines of `text` equal to `line`.
inline size_t CountExact(const std::string &text, const std::string &line)
{
  size_t count = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    count += l == line;
  return count;
}

}  // namespace qtt
