// Graph creation against graph depth: chains of 1,000, 10,000 and 100,000 fused
// element-wise nodes (negate and ReLU alternately, one kernel) and of 500 and 5,000
// nodes that each need a kernel of their own (max pooling of window 1). For each
// depth it prints the time of ksxtenraGraphCreate and the growth of the peak
// resident set during it, in total and per node. Each depth runs in a child process
// of its own, so every peak is that depth's alone. A chain of one node of each kind
// gives the fixed cost (device compiler start-up, first program); the marginal
// columns are per node above it. The goal is linear growth: marginal per node
// figures flat within 20% across depths.
#include <CL/cl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ksxtenra.h"

namespace {

struct Figures {
  int status;
  double seconds;
  long peakKiB;
};

long PeakKiB() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Figures Measure(int depth, bool fused) {
  Figures figures = {1, 0, 0};
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  clGetPlatformIDs(1, &platform, nullptr);
  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
  cl_context cl = clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
  ksxtenraContext *context = ksxtenraContextCreate(cl, device, 0, nullptr);

  ksxtenraDescriptor desc;
  std::memset(&desc, 0, sizeof desc);
  desc.ndims = 4;
  desc.type = KSXTENRA_TYPE_F32;
  desc.dims[0] = desc.dims[1] = 1;
  desc.dims[2] = 2;
  desc.dims[3] = 4;
  ksxtenraTensor *x = ksxtenraInputCreate(&desc, nullptr);
  std::vector<ksxtenraTensor *> records;
  ksxtenraTensor *last = x;
  const uint32_t one[] = {1, 1, 1, 1}, zero[] = {0, 0, 0, 0};
  for (int i = 0; i < depth; ++i) {
    if (fused)
      last = ksxtenraNodeAddUnary(last, i % 2 ? KSXTENRA_UNARY_RELU : KSXTENRA_UNARY_NEGATE,
                                  nullptr);
    else
      last = ksxtenraNodeAddPooling(last, one, one, zero, KSXTENRA_POOLING_MAX, nullptr);
    records.push_back(last);
  }

  const long before = PeakKiB();
  const auto start = std::chrono::steady_clock::now();
  KernelGraph *graph = ksxtenraGraphCreate(context, 1, &last, &figures.status);
  const auto end = std::chrono::steady_clock::now();
  figures.peakKiB = PeakKiB() - before;
  figures.seconds = std::chrono::duration<double>(end - start).count();

  ksxtenraGraphDestroy(graph);
  for (ksxtenraTensor *r : records)
    ksxtenraTensorDestroy(r);
  ksxtenraInputDestroy(x);
  ksxtenraContextDestroy(context);
  clReleaseContext(cl);
  return figures;
}

} // namespace

int main() {
  struct Row {
    int depth;
    bool fused;
  } rows[] = {{1, true},      {1000, true}, {10000, true}, {100000, true},
              {1, false},     {500, false}, {5000, false}};
  std::printf("%-12s %8s %6s %10s %10s %12s %12s\n", "chain", "depth", "status", "create s",
              "peak KiB", "us/node+", "KiB/node+");
  Figures base = {0, 0, 0};
  int failures = 0;
  for (const Row &row : rows) {
    int channel[2];
    if (pipe(channel) != 0)
      return 1;
    pid_t child = fork();
    if (child == 0) {
      close(channel[0]);
      Figures figures = Measure(row.depth, row.fused);
      ssize_t written = write(channel[1], &figures, sizeof figures);
      _exit(written == sizeof figures ? 0 : 1);
    }
    close(channel[1]);
    Figures figures = {-1, 0, 0};
    if (read(channel[0], &figures, sizeof figures) != sizeof figures)
      figures.status = -1;
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    failures += figures.status != 0;
    if (row.depth == 1)
      base = figures;
    const double extra = row.depth > 1 ? row.depth - 1 : 1;
    std::printf("%-12s %8d %6d %10.3f %10ld %12.2f %12.3f\n", row.fused ? "fused" : "own-kernel",
                row.depth, figures.status, figures.seconds, figures.peakKiB,
                row.depth > 1 ? 1e6 * (figures.seconds - base.seconds) / extra : 0.0,
                row.depth > 1 ? double(figures.peakKiB - base.peakKiB) / extra : 0.0);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
