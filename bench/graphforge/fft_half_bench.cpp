// Convolutions in the tiled FFT form against the same layers by column expansion
// (the filter given through a view, so lowering does not take the FFT form) and a
// hand-written direct-convolution OpenCL C kernel on the same device; and a 1024^3
// matrix product at half against single precision, all through the DNN stack.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "graphforge.h"
#include "ksxtenra.h"

namespace {

// Each timing loop counts from 0 to kRuns inclusive, so four runs are made and the first is
// dropped. Three times remain, an odd count, so the median is one measured time.
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

double Millis(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Takes OpenCL and DNN statuses alike, as zero is success in both. A failure ends the process at
// once, releasing nothing.
void Check(int status, const char *what) {
  if (status != 0) {
    std::fprintf(stderr, "fft_half_bench: %s failed (%d)\n", what, status);
    std::exit(1);
  }
}

// One work item computes one output value, with planes stored channel by channel, then row by row.
// Samples outside the image count as zero by being skipped: with r = 3, p is 1, so at x = 0 the
// step j = 0 gives sx = -1 and adds nothing.
const char *kDirectConvolution = R"(
__kernel void conv(__global const float *in, __global const float *f, __global float *out,
                   int C, int n, int r) {
  const int x = get_global_id(0), y = get_global_id(1), k = get_global_id(2), p = r / 2;
  float sum = 0.0f;
  for (int c = 0; c < C; ++c)
    for (int i = 0; i < r; ++i) {
      const int sy = y + i - p;
      if (sy < 0 || sy >= n)
        continue;
      for (int j = 0; j < r; ++j) {
        const int sx = x + j - p;
        if (sx >= 0 && sx < n)
          sum += f[((k * C + c) * r + i) * r + j] * in[(c * n + sy) * n + sx];
      }
    }
  out[(k * n + y) * n + x] = sum;
})";

// Holds plain handles and has no destructor: main fills them in and releases them. Records and
// inputs are listed apart because different calls destroy them.
struct Bench {
  cl_device_id device;
  cl_context context;
  cl_command_queue queue;
  ksxtenraContext *tenra;
  std::vector<ksxtenraTensor *> records, inputs;

  // Exits on null, so calls that create nodes can be nested without a test at each level. The
  // record stays listed until main destroys it.
  ksxtenraTensor *Keep(ksxtenraTensor *record) {
    if (!record) {
      std::fprintf(stderr, "fft_half_bench: record creation failed\n");
      std::exit(1);
    }
    records.push_back(record);
    return record;
  }
  ksxtenraTensor *NewInput(uint32_t type, std::vector<uint64_t> dims) {
    ksxtenraDescriptor desc{};
    desc.ndims = int32_t(dims.size());
    desc.type = type;
    std::copy(dims.begin(), dims.end(), desc.dims);
    ksxtenraTensor *input = ksxtenraInputCreate(&desc, nullptr);
    inputs.push_back(input);
    return input;
  }
  // With data, the contents are copied at creation, so the host array need not outlive the call.
  // Without it the buffer starts with undefined contents and serves as an output. The caller
  // releases it.
  cl_mem NewBuffer(const void *data, size_t bytes) {
    cl_int status = 0;
    cl_mem buffer = clCreateBuffer(context, data ? CL_MEM_COPY_HOST_PTR : 0, bytes,
                                   const_cast<void *>(data), &status);
    Check(status, "buffer");
    return buffer;
  }

  /// Median milliseconds of one run of the graph of `output` after one warm-up.
  double TimeGraph(ksxtenraTensor *output, std::vector<std::pair<ksxtenraTensor *, cl_mem>> bound,
                   cl_mem out, unsigned *kernels) {
    // Starts as a failure, so a create call that leaves it unwritten is not taken for success.
    int status = -1;
    KernelGraph *graph = ksxtenraGraphCreate(tenra, 1, &output, &status);
    Check(status, "graph create");
    *kernels = graph->kernelCount;
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    // Binds only the inputs; the output buffer is passed at each enqueue. The same binding serves
    // all the runs.
    for (auto &pair : bound)
      ksxtenraBindingAdd(binding, pair.first, pair.second);
    std::vector<double> times;
    for (int run = 0; run <= kRuns; ++run) {
      // Drains the queue before the clock starts, so that earlier work is not counted in this run.
      clFinish(queue);
      auto start = Clock::now();
      cl_event done = nullptr;
      Check(ksxtenraGraphEnqueue(queue, graph, binding, &out, nullptr, &done), "graph enqueue");
      Check(clWaitForEvents(1, &done), "wait");
      clReleaseEvent(done);
      if (run > 0)
        times.push_back(Millis(start));
    }
    ksxtenraBindingDescriptorDestroy(binding);
    ksxtenraGraphDestroy(graph);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

  // The read blocks, so the vector is filled on return and earlier commands in this in-order queue
  // have finished.
  std::vector<float> Read(cl_mem buffer, size_t count) {
    std::vector<float> v(count);
    Check(clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, count * 4, v.data(), 0, nullptr, nullptr),
          "read");
    return v;
  }
};

// An absolute difference, not a relative one. The loop follows the length of a, so b must be at
// least as long.
double MaxDifference(const std::vector<float> &a, const std::vector<float> &b) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, double(std::fabs(a[i] - b[i])));
  return worst;
}

// Repeatable values from -0.5 to 0.5. With seed 1, i = 0 gives 11 - 50 = -39, hence -0.39, and i =
// 1 gives 48 - 50 = -2, hence -0.02. The cast to int comes before the subtraction, which would
// wrap in unsigned arithmetic.
std::vector<float> Values(size_t count, unsigned seed) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = float(int((i * 37 + seed * 11) % 101) - 50) / 100.0f;
  return v;
}

void Convolution(Bench &b, cl_kernel direct, uint64_t n, uint64_t r, uint64_t C, uint64_t K) {
  const std::vector<float> image = Values(C * n * n, 1), filter = Values(K * C * r * r, 2);
  // The output keeps the image's size because the stride is 1, the padding r / 2 and r odd: 13 + 2
  // * 1 - 3 + 1 = 13. An even r would break this count.
  const size_t count = K * n * n;
  cl_mem in = b.NewBuffer(image.data(), image.size() * 4);
  // Each method writes to a buffer of its own, so all three results are still there to compare
  // after the timing.
  cl_mem fft = b.NewBuffer(nullptr, count * 4), columns = b.NewBuffer(nullptr, count * 4);
  cl_mem hand = b.NewBuffer(nullptr, count * 4);

  ksxtenraDescriptor fd{};
  fd.ndims = 4;
  fd.type = KSXTENRA_TYPE_F32;
  fd.dims[0] = K, fd.dims[1] = C, fd.dims[2] = fd.dims[3] = r;
  ksxtenraTensor *input = b.NewInput(KSXTENRA_TYPE_F32, {1, C, n, n});
  ksxtenraTensor *fixed =
      b.Keep(ksxtenraFixedTensorCreate(&fd, filter.size() * 4, filter.data(), nullptr));
  // The ends are last indices, not one past them, so the view spans the whole filter and both
  // layers compute the same values.
  const uint64_t start[4] = {0, 0, 0, 0}, end[4] = {K - 1, C - 1, r - 1, r - 1},
                 step[4] = {1, 1, 1, 1};
  ksxtenraTensor *view = b.Keep(ksxtenraSubTensor(fixed, start, end, step, nullptr));
  const uint32_t stride[2] = {1, 1}, pad[2] = {uint32_t(r / 2), uint32_t(r / 2)};
  ksxtenraTensor *x = b.Keep(ksxtenraTensorFromInput(input, nullptr));
  ksxtenraTensor *byFft = b.Keep(ksxtenraNodeAddConvolution2d(x, fixed, stride, pad, nullptr));
  ksxtenraTensor *byColumns = b.Keep(ksxtenraNodeAddConvolution2d(x, view, stride, pad, nullptr));
  unsigned fftKernels = 0, columnKernels = 0;
  // Each graph is created from its own output record, so it is compiled and timed alone although
  // both share x and the input buffer.
  const double fftMs = b.TimeGraph(byFft, {{input, in}}, fft, &fftKernels);
  const double columnMs = b.TimeGraph(byColumns, {{input, in}}, columns, &columnKernels);

  cl_mem f = b.NewBuffer(filter.data(), filter.size() * 4);
  // The kernel's parameters are 32-bit ints and an argument's size must match its type, so the
  // 64-bit sizes are copied first.
  const cl_int c32 = cl_int(C), n32 = cl_int(n), r32 = cl_int(r);
  clSetKernelArg(direct, 0, sizeof in, &in);
  clSetKernelArg(direct, 1, sizeof f, &f);
  clSetKernelArg(direct, 2, sizeof hand, &hand);
  clSetKernelArg(direct, 3, sizeof c32, &c32);
  clSetKernelArg(direct, 4, sizeof n32, &n32);
  clSetKernelArg(direct, 5, sizeof r32, &r32);
  // The order follows the kernel's get_global_id calls: column, row, output channel.
  const size_t global[3] = {n, n, K};
  std::vector<double> times;
  for (int run = 0; run <= kRuns; ++run) {
    clFinish(b.queue);
    auto begin = Clock::now();
    Check(clEnqueueNDRangeKernel(b.queue, direct, 3, nullptr, global, nullptr, 0, nullptr, nullptr),
          "direct convolution");
    Check(clFinish(b.queue), "finish");
    if (run > 0)
      times.push_back(Millis(begin));
  }
  std::sort(times.begin(), times.end());
  const double handMs = times[times.size() / 2];

  // The hand-written result is the yardstick, not an exact answer: its program is built with
  // relaxed maths, so the differences include its own rounding.
  const std::vector<float> reference = b.Read(hand, count);
  std::printf("%llux%llu, %llux%llu filter, %llu -> %llu channels\n", (unsigned long long)n,
              (unsigned long long)n, (unsigned long long)r, (unsigned long long)r,
              (unsigned long long)C, (unsigned long long)K);
  std::printf("  FFT form:          %9.2f ms (%u kernels), max difference %.2g\n", fftMs,
              fftKernels, MaxDifference(b.Read(fft, count), reference));
  std::printf("  column expansion:  %9.2f ms (%u kernels), max difference %.2g\n", columnMs,
              columnKernels, MaxDifference(b.Read(columns, count), reference));
  std::printf("  direct OpenCL C:   %9.2f ms\n", handMs);
  std::printf("  FFT / column expansion %.2f, FFT / direct %.2f\n", fftMs / columnMs,
              fftMs / handMs);
  for (cl_mem m : {in, fft, columns, hand, f})
    clReleaseMemObject(m);
}

// Times the product of two equal matrices and returns the median in milliseconds. The result is
// not read back.
double Product(Bench &b, uint32_t type, uint64_t n, unsigned *kernels) {
  const size_t elementSize = type == KSXTENRA_TYPE_F16 ? 2 : 4;
  std::vector<uint8_t> data(n * n * elementSize, 0);
  // Entries are -1, 0 or 1, so for n = 1024 no sum exceeds 1024 in magnitude, inside the range up
  // to 2048 where half holds every integer.
  if (type == KSXTENRA_TYPE_F16) // small integers, exact in half
    for (size_t i = 0; i < n * n; ++i) {
      _Float16 h = static_cast<_Float16>(float(int(i % 3) - 1));
      std::copy_n(reinterpret_cast<uint8_t *>(&h), 2, &data[i * 2]);
    }
  else
    for (size_t i = 0; i < n * n; ++i) {
      float v = float(int(i % 3) - 1);
      std::copy_n(reinterpret_cast<uint8_t *>(&v), 4, &data[i * 4]);
    }
  cl_mem a = b.NewBuffer(data.data(), data.size()), m = b.NewBuffer(data.data(), data.size());
  cl_mem out = b.NewBuffer(nullptr, data.size());
  ksxtenraTensor *ia = b.NewInput(type, {n, n}), *ib = b.NewInput(type, {n, n});
  // The inner Keep calls finish before the outer one, so the product is listed after both its
  // operands, whichever of those comes first.
  ksxtenraTensor *product = b.Keep(ksxtenraNodeAddBinary(
      b.Keep(ksxtenraTensorFromInput(ia, nullptr)), b.Keep(ksxtenraTensorFromInput(ib, nullptr)),
      KSXTENRA_BINARY_MATMUL, nullptr));
  const double ms = b.TimeGraph(product, {{ia, a}, {ib, m}}, out, kernels);
  for (cl_mem buffer : {a, m, out})
    clReleaseMemObject(buffer);
  return ms;
}

} // namespace

int main() {
  Bench b{};
  cl_platform_id platform;
  cl_int status = 0;
  Check(clGetPlatformIDs(1, &platform, nullptr), "platform");
  Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &b.device, nullptr), "device");
  b.context = clCreateContext(nullptr, 1, &b.device, nullptr, nullptr, &status);
  Check(status, "context");
  b.queue = clCreateCommandQueue(b.context, b.device, 0, &status);
  Check(status, "queue");
  b.tenra = ksxtenraContextCreate(b.context, b.device, 0, &status);
  Check(b.tenra ? 0 : status, "DNN context");

  cl_program program =
      clCreateProgramWithSource(b.context, 1, &kDirectConvolution, nullptr, &status);
  Check(status, "program");
  Check(clBuildProgram(program, 1, &b.device, "-cl-fast-relaxed-math", nullptr, nullptr), "build");
  cl_kernel direct = clCreateKernel(program, "conv", &status);
  Check(status, "kernel");

  // Up to 256 * 256 * 169 * 9, about 99.7 million, multiply-adds in the direct form; the next
  // layer has about 74.6 million with a wider filter.
  Convolution(b, direct, 13, 3, 256, 256);
  Convolution(b, direct, 27, 5, 64, 64);

  unsigned halfKernels = 0, singleKernels = 0;
  const double halfMs = Product(b, KSXTENRA_TYPE_F16, 1024, &halfKernels);
  const double singleMs = Product(b, KSXTENRA_TYPE_F32, 1024, &singleKernels);
  std::printf("1024^3 matrix product\n");
  // A product takes 2 * 1024^3 operations, a multiply and an add per step. Dividing by
  // milliseconds and then 1e6 gives GFLOP/s: 100 ms would be about 21.47.
  std::printf("  f16: %9.2f ms (%u kernel), %.2f GFLOP/s\n", halfMs, halfKernels,
              2.0 * 1024 * 1024 * 1024 / halfMs / 1e6);
  std::printf("  f32: %9.2f ms (%u kernel), %.2f GFLOP/s\n", singleMs, singleKernels,
              2.0 * 1024 * 1024 * 1024 / singleMs / 1e6);
  std::printf("  f16 / f32 %.2f\n", halfMs / singleMs);

  clReleaseKernel(direct);
  clReleaseProgram(program);
  // Records go in reverse order of creation, so a node is destroyed before those it was built
  // from, and the inputs follow once no record refers to them.
  for (auto it = b.records.rbegin(); it != b.records.rend(); ++it)
    ksxtenraTensorDestroy(*it);
  for (ksxtenraTensor *input : b.inputs)
    ksxtenraInputDestroy(input);
  ksxtenraContextDestroy(b.tenra);
  clReleaseCommandQueue(b.queue);
  clReleaseContext(b.context);
  return 0;
}
