// One graph shared by four threads against four graphs, one a thread. Each thread
// enqueues its runs back to back, never waiting in between, on one of two in-order
// queues (thread t on queue t % 2); then both queues are finished. The shared graph's
// runs must each wait for the one before, which the other thread's queue ran, so this
// times the graph's ordering of runs in flight; the graphs of their own order their
// runs by their queue alone. The figure is the ratio of the two times, so that a cost
// of the shared path that grows with the runs in flight shows however fast the device.
//
//   out = tanh(maxpool2x1(A[M,K] x B[K,N]))   (a split product: several launches)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "bench_opencl.h"
#include "ksxtenra.h"

namespace {

using bench::Clock;
using bench::Median; // kPairs is odd, so each median is one measured time

constexpr size_t M = 40, K = 33, N = 48, kOut = (M - 1) * N;
constexpr int kThreads = 4, kQueues = 2, kRunsPerThread = 100, kPairs = 21;
const char *kWho = "shared_graph_bench";

void Check(int status, const char *what) { bench::Check(status, kWho, what); }

/// The network over its own input records; each graph made from it is a new graph.
struct Network {
  ksxtenraTensor *inputA = nullptr, *inputB = nullptr;
  std::vector<ksxtenraTensor *> records;
  ksxtenraTensor *output = nullptr;

  ksxtenraTensor *Keep(ksxtenraTensor *record) {
    if (!record) {
      std::fprintf(stderr, "%s: record creation failed\n", kWho);
      std::exit(1);
    }
    records.push_back(record);
    return record;
  }

  Network() {
    ksxtenraDescriptor a{}, b{};
    a.ndims = b.ndims = 2;
    a.type = b.type = KSXTENRA_TYPE_F32;
    a.dims[0] = M, a.dims[1] = K;
    b.dims[0] = K, b.dims[1] = N;
    inputA = ksxtenraInputCreate(&a, nullptr);
    inputB = ksxtenraInputCreate(&b, nullptr);
    ksxtenraTensor *product =
        Keep(ksxtenraNodeAddBinary(Keep(ksxtenraTensorFromInput(inputA, nullptr)),
                                   Keep(ksxtenraTensorFromInput(inputB, nullptr)),
                                   KSXTENRA_BINARY_MATMUL, nullptr));
    const uint32_t window[] = {2, 1}, stride[] = {1, 1}, pad[] = {0, 0};
    ksxtenraTensor *pooled = Keep(
        ksxtenraNodeAddPooling(product, window, stride, pad, KSXTENRA_POOLING_MAX, nullptr));
    output = Keep(ksxtenraNodeAddUnary(pooled, KSXTENRA_UNARY_TANH, nullptr));
  }

  ~Network() {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
      ksxtenraTensorDestroy(*it);
    ksxtenraInputDestroy(inputA);
    ksxtenraInputDestroy(inputB);
  }
};

/// One thread's inputs, output and the host's values.
struct Caller {
  cl_mem a = nullptr, b = nullptr, out = nullptr;
  ksxtenraBindingDescriptor *binding = nullptr;
  std::vector<float> want;
};

Caller MakeCaller(cl_context context, const Network &network, int seed) {
  std::vector<float> ha(M * K), hb(K * N);
  for (size_t i = 0; i < ha.size(); ++i)
    ha[i] = float(int((i + 7 * seed) % 13) - 6) / 8;
  for (size_t i = 0; i < hb.size(); ++i)
    hb[i] = float(int((i * 3 + seed) % 11) - 5) / 8;
  Caller caller;
  caller.want.resize(kOut);
  for (size_t i = 0; i + 1 < M; ++i)
    for (size_t j = 0; j < N; ++j) {
      double top = 0, below = 0;
      for (size_t k = 0; k < K; ++k) {
        top += double(ha[i * K + k]) * hb[k * N + j];
        below += double(ha[(i + 1) * K + k]) * hb[k * N + j];
      }
      caller.want[i * N + j] = float(std::tanh(std::max(top, below)));
    }
  caller.a = bench::NewBuffer(context, ha.size(), ha.data(), kWho);
  caller.b = bench::NewBuffer(context, hb.size(), hb.data(), kWho);
  caller.out = bench::NewBuffer(context, kOut, nullptr, kWho);
  caller.binding = ksxtenraBindingDescriptorCreate(nullptr);
  ksxtenraBindingAdd(caller.binding, network.inputA, caller.a);
  ksxtenraBindingAdd(caller.binding, network.inputB, caller.b);
  return caller;
}

/// Every thread's runs back to back on its queue, then both queues finished; the time
/// in ms. graphs[t] is thread t's graph (one graph four times, or four graphs).
double TimeRuns(const cl_command_queue (&queues)[kQueues], KernelGraph *const (&graphs)[kThreads],
                std::vector<Caller> &callers) {
  for (cl_command_queue queue : queues)
    clFinish(queue);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      cl_mem outputs[] = {callers[t].out};
      for (int run = 0; run < kRunsPerThread; ++run)
        Check(ksxtenraGraphEnqueue(queues[t % kQueues], graphs[t], callers[t].binding, outputs,
                                   nullptr, nullptr),
              "graph enqueue");
    });
  for (std::thread &thread : threads)
    thread.join();
  for (cl_command_queue queue : queues)
    Check(clFinish(queue), "finish");
  return bench::MillisSince(start);
}

/// How many output values of all threads are off the host's.
size_t WrongValues(const cl_command_queue (&queues)[kQueues], const std::vector<Caller> &callers) {
  size_t wrong = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::vector<float> got = bench::ReadBuffer(queues[t % kQueues], callers[t].out, kOut, kWho);
    for (size_t i = 0; i < kOut; ++i)
      wrong += !(std::fabs(got[i] - callers[t].want[i]) <= 1e-5f);
  }
  return wrong;
}

} // namespace

int main() {
  cl_platform_id platform;
  cl_device_id device;
  Check(clGetPlatformIDs(1, &platform, nullptr), "platform");
  Check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr), "device");
  bench::OpenedDevice opened = bench::OpenDevice(device, kWho);
  cl_int status = CL_SUCCESS;
  cl_command_queue queues[kQueues] = {opened.queue,
                                      clCreateCommandQueue(opened.context, device, 0, &status)};
  Check(status, "queue");
  ksxtenraContext *tenra = ksxtenraContextCreate(opened.context, device, 0, &status);
  Check(tenra ? 0 : status, "DNN context");

  int failures = 0;
  {
    Network network;
    KernelGraph *own[kThreads];
    for (KernelGraph *&graph : own) {
      int created = -1;
      graph = ksxtenraGraphCreate(tenra, 1, &network.output, &created);
      Check(created, "graph create");
    }
    KernelGraph *const shared[kThreads] = {own[0], own[0], own[0], own[0]};
    std::vector<Caller> callers;
    for (int t = 0; t < kThreads; ++t)
      callers.push_back(MakeCaller(opened.context, network, t));

    // In turn, after one warm-up each, so that a change in the machine's load meets both.
    std::vector<double> sharedTimes, ownTimes, ratios;
    for (int pair = 0; pair <= kPairs; ++pair) {
      const double sharedMs = TimeRuns(queues, shared, callers);
      const size_t sharedWrong = WrongValues(queues, callers);
      const double ownMs = TimeRuns(queues, own, callers);
      const size_t ownWrong = WrongValues(queues, callers);
      if (sharedWrong || ownWrong) {
        std::fprintf(stderr, "%s: %zu values wrong with one graph, %zu with four\n", kWho,
                     sharedWrong, ownWrong);
        failures = 1;
      }
      if (pair == 0)
        continue;
      sharedTimes.push_back(sharedMs);
      ownTimes.push_back(ownMs);
      ratios.push_back(sharedMs / ownMs);
    }
    std::printf("%d threads on %d in-order queues, %d runs each back to back (%s):\n", kThreads,
                kQueues, kRunsPerThread, opened.name.c_str());
    std::printf("  one graph shared      median %9.1f ms\n", Median(sharedTimes));
    std::printf("  a graph each          median %9.1f ms\n", Median(ownTimes));
    std::printf("  shared / own          median ratio %.2f (of %d pairs)\n", Median(ratios),
                kPairs);

    for (Caller &caller : callers) {
      ksxtenraBindingDescriptorDestroy(caller.binding);
      clReleaseMemObject(caller.a);
      clReleaseMemObject(caller.b);
      clReleaseMemObject(caller.out);
    }
    for (KernelGraph *graph : own)
      ksxtenraGraphDestroy(graph);
  }
  ksxtenraContextDestroy(tenra);
  clReleaseCommandQueue(queues[1]);
  clReleaseCommandQueue(queues[0]);
  clReleaseContext(opened.context);
  return failures;
}
