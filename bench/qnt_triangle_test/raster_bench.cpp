// Rasteriser throughput of the services stand-in: kicks of full-size triangles (the
// triangle test's rotating triangle, inscribed in the 800 x 600 default surface) drawn on
// one thread and on every processor in one run, printed side by side with the scaling and
// the machine's load; then `qnt_triangle_test_offscreen -f 3 -tpf 21844`, the largest
// triangle count it accepts, timed end to end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "band_pool.h"
#include "render.h"

namespace {

constexpr uint32_t kWidth = 800, kHeight = 600, kTriangles = 2000, kRounds = 5;

devsvc::KickDrawing FullSizeKick()
{
  devsvc::KickDrawing d;
  d.target.memory = std::make_shared<devsvc::Allocation>(nullptr, "bench target");
  d.target.memory->host = std::calloc(size_t(kWidth) * kHeight, 4);
  d.target.pitch = kWidth;
  d.target.format = 89;
  d.target.width = kWidth;
  d.target.height = kHeight;
  const float pi = 3.14159265f, radius = kHeight / 2.0f;
  for (uint32_t i = 0; i < kTriangles; ++i) {
    devsvc::DrawTriangle t{};
    const float a = 2 * pi * float(i) / float(kTriangles) / 3;
    for (int v = 0; v < 3; ++v) {
      t.v[v].x = std::cos(a + 2 * pi * float(v) / 3) * radius + kWidth / 2.0f;
      t.v[v].y = std::sin(a + 2 * pi * float(v) / 3) * radius + kHeight / 2.0f;
      t.v[v].colour[0] = float(i % 256) / 255, t.v[v].colour[3] = 1;
    }
    d.triangles.push_back(t);
  }
  return d;
}

// Full-size triangles per second: the best of a few rounds, with the thread switch set.
double TrianglesPerSecond(const devsvc::KickDrawing &kick, const char *threads)
{
  if (threads != nullptr)
    setenv("KSX_DEVSVC_RASTER_THREADS", threads, 1);
  else
    unsetenv("KSX_DEVSVC_RASTER_THREADS");
  double best = 0;
  for (uint32_t round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    devsvc::Rasterise(kick);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, kTriangles / seconds);
  }
  return best;
}

std::string LoadAverage()
{
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " (1 min), " + five + " (5 min)";
}

}  // namespace

int main()
{
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const devsvc::KickDrawing kick = FullSizeKick();
  std::printf("load average before: %s on %u processors\n", LoadAverage().c_str(), processors);
  // Alternated, so a change of the machine's load hits both alike.
  double one = 0, all = 0;
  for (int pass = 0; pass < 2; ++pass) {
    one = std::max(one, TrianglesPerSecond(kick, "1"));
    all = std::max(all, TrianglesPerSecond(kick, nullptr));
  }
  std::printf("%-28s %14s %14s\n", "full-size triangles/s", "1 thread", "all threads");
  std::printf("%-28s %14.0f %14.0f\n", "800x600, format 89", one, all);
  std::printf("scaling %.2fx on %u processors (goal %.1fx: 0.7 x processors)\n", all / one, processors,
              0.7 * processors);
  unsetenv("KSX_DEVSVC_RASTER_THREADS");

  const std::string command = std::string(QNT_TRIANGLE_TEST_PATH) + " -f 3 -tpf 21844 > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("qnt_triangle_test_offscreen -f 3 -tpf 21844: %.2f s, status %d (goal under 10 s on 8 processors)\n",
              seconds, status);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return status == 0 ? 0 : 1;
}
