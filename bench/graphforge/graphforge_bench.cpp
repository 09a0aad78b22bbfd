// Fused element-wise chain through the DNN stack against a hand-written OpenCL C
// kernel on the same device, and the compile time of a 20-node network.
//
//   out = -((|(x * y + x) - y| * x + y)) squared   (8 operations)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.h"
#include "bench_opencl.h"
#include "graphforge.h"
#include "ksxtenra.h"

namespace {

using bench::Clock;
using bench::Median; // every count below is odd, so each median is one measured time

constexpr size_t kCount = size_t(16) << 20; // 16 Mi elements
constexpr int kRuns = 7;
constexpr int kPairs = 41;

void Check(int status, const char *what) { bench::Check(status, "graphforge_bench", what); }

const char *kHandWritten = R"(
__kernel void chain(__global const float *x, __global const float *y, __global float *out) {
  size_t i = get_global_id(0);
  float a = x[i], b = y[i];
  float t = fabs(a * b + a - b) * a + b;
  t = -t;
  out[i] = t * t;
})";

struct Records {
  std::vector<ksxtenraTensor *> all;
  ksxtenraTensor *Keep(ksxtenraTensor *record) {
    if (!record) {
      std::fprintf(stderr, "graphforge_bench: record creation failed\n");
      std::exit(1);
    }
    all.push_back(record);
    return record;
  }
  ~Records() {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      ksxtenraTensorDestroy(*it);
  }
};

ksxtenraTensor *Bin(Records &r, ksxtenraTensor *a, ksxtenraTensor *b, uint32_t op) {
  return r.Keep(ksxtenraNodeAddBinary(a, b, op, nullptr));
}
ksxtenraTensor *Un(Records &r, ksxtenraTensor *a, uint32_t op) {
  return r.Keep(ksxtenraNodeAddUnary(a, op, nullptr));
}

/// Runs the graph once, to completion; its time in ms.
double RunGraph(cl_command_queue queue, KernelGraph *graph, ksxtenraBindingDescriptor *binding,
                cl_mem out) {
  clFinish(queue);
  auto start = Clock::now();
  cl_event done = nullptr;
  Check(ksxtenraGraphEnqueue(queue, graph, binding, &out, nullptr, &done), "graph enqueue");
  Check(clWaitForEvents(1, &done), "wait");
  clReleaseEvent(done);
  return bench::MillisSince(start);
}

/// Runs the graph once without asking for its completion event, so that no marker
/// follows its kernel, and waits for the queue; its time in ms.
double RunGraphWithoutMarker(cl_command_queue queue, KernelGraph *graph,
                             ksxtenraBindingDescriptor *binding, cl_mem out) {
  clFinish(queue);
  auto start = Clock::now();
  Check(ksxtenraGraphEnqueue(queue, graph, binding, &out, nullptr, nullptr), "graph enqueue");
  Check(clFinish(queue), "finish");
  return bench::MillisSince(start);
}

/// Runs the kernel once over kCount items, in groups of the runtime's choosing.
double RunKernel(cl_command_queue queue, cl_kernel kernel) {
  size_t global = kCount;
  clFinish(queue);
  auto start = Clock::now();
  Check(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
        "kernel enqueue");
  Check(clFinish(queue), "finish");
  return bench::MillisSince(start);
}

/// Median times, and the medians of the graph's ratios to the kernel run by run.
struct Comparison {
  double graphMs, unmarkedMs, kernelMs, ratio, unmarkedRatio;
};

/// The graph (with and without its completion marker) and the kernel run in turn,
/// kPairs times after one warm-up each, so that a change in the machine's load meets
/// all alike.
Comparison Compare(cl_command_queue queue, KernelGraph *graph,
                   ksxtenraBindingDescriptor *binding, cl_mem out, cl_kernel kernel) {
  std::vector<double> graphTimes, unmarkedTimes, kernelTimes, ratios, unmarkedRatios;
  for (int round = 0; round <= kPairs; ++round) {
    double graphMs = RunGraph(queue, graph, binding, out);
    double unmarkedMs = RunGraphWithoutMarker(queue, graph, binding, out);
    double kernelMs = RunKernel(queue, kernel);
    if (round == 0)
      continue;
    graphTimes.push_back(graphMs);
    unmarkedTimes.push_back(unmarkedMs);
    kernelTimes.push_back(kernelMs);
    ratios.push_back(graphMs / kernelMs);
    unmarkedRatios.push_back(unmarkedMs / kernelMs);
  }
  return {Median(graphTimes), Median(unmarkedTimes), Median(kernelTimes), Median(ratios),
          Median(unmarkedRatios)};
}

} // namespace

int main() {
  cl_platform_id platform;
  cl_device_id device;
  cl_int status = 0;
  Check(clGetPlatformIDs(1, &platform, nullptr), "platform");
  Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), "device");
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  Check(status, "context");
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
  Check(status, "queue");

  std::vector<float> x(kCount), y(kCount);
  for (size_t i = 0; i < kCount; ++i) {
    x[i] = float(i % 1000) / 500.0f - 1.0f;
    y[i] = float(i % 777) / 300.0f + 0.25f;
  }
  const size_t bytes = kCount * sizeof(float);
  cl_mem bx = clCreateBuffer(context, CL_MEM_COPY_HOST_PTR, bytes, x.data(), &status);
  cl_mem by = clCreateBuffer(context, CL_MEM_COPY_HOST_PTR, bytes, y.data(), &status);
  cl_mem graphOut = clCreateBuffer(context, 0, bytes, nullptr, &status);
  cl_mem kernelOut = clCreateBuffer(context, 0, bytes, nullptr, &status);
  Check(status, "buffers");

  ksxtenraContext *tenra = ksxtenraContextCreate(context, device, 0, &status);
  Check(tenra ? 0 : status, "DNN context");
  ksxtenraDescriptor desc{};
  desc.ndims = 1;
  desc.type = KSXTENRA_TYPE_F32;
  desc.dims[0] = kCount;

  // (a) the computation as one hand-written kernel
  cl_program program = clCreateProgramWithSource(context, 1, &kHandWritten, nullptr, &status);
  Check(status, "program");
  Check(clBuildProgram(program, 1, &device, "-cl-fast-relaxed-math", nullptr, nullptr), "build");
  cl_kernel kernel = clCreateKernel(program, "chain", &status);
  Check(status, "kernel");
  clSetKernelArg(kernel, 0, sizeof bx, &bx);
  clSetKernelArg(kernel, 1, sizeof by, &by);
  clSetKernelArg(kernel, 2, sizeof kernelOut, &kernelOut);

  // (b) the chain through the DNN stack, timed in turn with (a)
  double compileChainMs = 0;
  Comparison timed{};
  {
    Records r;
    ksxtenraTensor *ix = ksxtenraInputCreate(&desc, nullptr);
    ksxtenraTensor *iy = ksxtenraInputCreate(&desc, nullptr);
    ksxtenraTensor *a = r.Keep(ksxtenraTensorFromInput(ix, nullptr));
    ksxtenraTensor *b = r.Keep(ksxtenraTensorFromInput(iy, nullptr));
    ksxtenraTensor *t = Bin(r, a, b, KSXTENRA_BINARY_MUL); // 1
    t = Bin(r, t, a, KSXTENRA_BINARY_ADD);                   // 2
    t = Bin(r, t, b, KSXTENRA_BINARY_SUB);                   // 3
    t = Un(r, t, KSXTENRA_UNARY_ABS);                        // 4
    t = Bin(r, t, a, KSXTENRA_BINARY_MUL);                   // 5
    t = Bin(r, t, b, KSXTENRA_BINARY_ADD);                   // 6
    t = Un(r, t, KSXTENRA_UNARY_NEGATE);                     // 7
    t = Bin(r, t, t, KSXTENRA_BINARY_MUL);                   // 8
    auto start = Clock::now();
    int createStatus = -1;
    KernelGraph *graph = ksxtenraGraphCreate(tenra, 1, &t, &createStatus);
    Check(createStatus, "graph create");
    compileChainMs = bench::MillisSince(start);
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    ksxtenraBindingAdd(binding, ix, bx);
    ksxtenraBindingAdd(binding, iy, by);
    std::printf("chain of 8 operations: %u kernel(s)\n", graph->kernelCount);
    timed = Compare(queue, graph, binding, graphOut, kernel);
    ksxtenraBindingDescriptorDestroy(binding);
    ksxtenraGraphDestroy(graph);
    ksxtenraInputDestroy(ix);
    ksxtenraInputDestroy(iy);
  }

  // Both results agree (relaxed maths on both sides).
  std::vector<float> g(kCount), k(kCount);
  clEnqueueReadBuffer(queue, graphOut, CL_TRUE, 0, bytes, g.data(), 0, nullptr, nullptr);
  clEnqueueReadBuffer(queue, kernelOut, CL_TRUE, 0, bytes, k.data(), 0, nullptr, nullptr);
  size_t mismatches = 0;
  for (size_t i = 0; i < kCount; ++i) {
    float t = -(std::fabs(x[i] * y[i] + x[i] - y[i]) * x[i] + y[i]);
    float host = t * t;
    float tolerance = 1e-4f * (1.0f + std::fabs(host));
    if (std::fabs(g[i] - host) > tolerance || std::fabs(k[i] - host) > tolerance)
      ++mismatches;
  }

  // (c) compile time of a 20-node network: two inputs, a shared sub-expression
  // (its own kernel) and a chain of unary and binary operations.
  std::vector<double> compileTimes;
  unsigned networkKernels = 0;
  for (int run = 0; run <= kRuns; ++run) {
    Records r;
    ksxtenraDescriptor small = desc;
    small.dims[0] = 4096;
    ksxtenraTensor *ix = ksxtenraInputCreate(&small, nullptr);
    ksxtenraTensor *iy = ksxtenraInputCreate(&small, nullptr);
    ksxtenraTensor *a = r.Keep(ksxtenraTensorFromInput(ix, nullptr)); // 1
    ksxtenraTensor *b = r.Keep(ksxtenraTensorFromInput(iy, nullptr)); // 2
    ksxtenraTensor *s = Un(r, Bin(r, a, b, KSXTENRA_BINARY_MUL), KSXTENRA_UNARY_EXP); // 4
    ksxtenraTensor *t = Bin(r, s, s, KSXTENRA_BINARY_ADD);                            // 5
    static const uint32_t unary[] = {KSXTENRA_UNARY_TANH, KSXTENRA_UNARY_ABS,
                                     KSXTENRA_UNARY_SQRT, KSXTENRA_UNARY_SIGMOID};
    for (int n = 0; n < 15; ++n) // 20 nodes in all
      t = (n % 2 == 0) ? Un(r, t, unary[(n / 2) % 4])
                       : Bin(r, t, (n % 4 == 1) ? s : a, KSXTENRA_BINARY_MUL);
    auto start = Clock::now();
    int createStatus = -1;
    KernelGraph *graph = ksxtenraGraphCreate(tenra, 1, &t, &createStatus);
    Check(createStatus, "20-node graph create");
    compileTimes.push_back(bench::MillisSince(start));
    networkKernels = graph->kernelCount;
    ksxtenraGraphDestroy(graph);
    ksxtenraInputDestroy(ix);
    ksxtenraInputDestroy(iy);
  }
  double coldCompile = compileTimes.front();
  compileTimes.erase(compileTimes.begin());

  std::printf("16 Mi f32, median of %d rounds in turn on the presented device:\n", kPairs);
  std::printf("  DNN stack (8 fused operations): %.3f ms\n", timed.graphMs);
  std::printf("  hand-written OpenCL C kernel:   %.3f ms\n", timed.kernelMs);
  std::printf("  ratio DNN / hand-written:       %.3f (median of the rounds' ratios)\n",
              timed.ratio);
  // The graph's completion event is a marker command after its kernel: the part of
  // the ratio above the kernel's own is that marker's round trip through the runtime.
  std::printf("  DNN stack, no completion event: %.3f ms, ratio %.3f (its kernel alone)\n",
              timed.unmarkedMs, timed.unmarkedRatio);
  std::printf("  results off the host reference: %zu of %zu\n", mismatches, kCount);
  std::printf("graph create of the chain: %.3f ms\n", compileChainMs);
  std::printf("graph create of a 20-node network (%u kernels): first %.3f ms, median %.3f ms\n",
              networkKernels, coldCompile, Median(compileTimes));

  clReleaseKernel(kernel);
  clReleaseProgram(program);
  ksxtenraContextDestroy(tenra);
  clReleaseMemObject(bx);
  clReleaseMemObject(by);
  clReleaseMemObject(graphOut);
  clReleaseMemObject(kernelOut);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return mismatches == 0 ? 0 : 1;
}
