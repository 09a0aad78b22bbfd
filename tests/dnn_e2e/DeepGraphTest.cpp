// Graph depth is limited by memory, not by the stack: from outside (ksxtenra.h
// and OpenCL only), in a thread with a 1 MiB stack, a chain of 100,000 fused
// element-wise nodes and a chain of 1,000 nodes that each need a kernel of their
// own compile, and a chain of 100 such nodes with a fused chain of 2,000 beside it
// compiles and runs right. Running the deep chains would only time the device
// compiler (one huge kernel, or a thousand programs built at the first launch),
// not anything of ours, and takes minutes under ASan; the walks that enqueue,
// release and compile are the same at every depth.
#include <CL/cl.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ksxtenra.h"
#include "tenra_descriptor.h"

namespace {

struct DeepRun {
  int fusedDepth;
  int kernelDepth;
  bool run = true;
  int createStatus = 1;
  int enqueueStatus = 1;
  std::vector<float> input, fused, pooled;
};

void *RunDeep(void *arg) {
  DeepRun *run = static_cast<DeepRun *>(arg);
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  clGetPlatformIDs(1, &platform, nullptr);
  clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
  cl_context cl = clCreateContext(nullptr, 1, &device, nullptr, nullptr, nullptr);
  cl_command_queue queue = clCreateCommandQueue(cl, device, 0, nullptr);
  ksxtenraContext *context = ksxtenraContextCreate(cl, device, 0, nullptr);

  std::vector<ksxtenraTensor *> records;
  const ksxtenraDescriptor desc = Desc(KSXTENRA_TYPE_F32, {1, 1, 2, 4});
  ksxtenraTensor *x = ksxtenraInputCreate(&desc, nullptr);
  // Fused: negate and ReLU alternately, so the value is relu(-x) or relu(x) by parity.
  ksxtenraTensor *fused = x;
  for (int i = 0; i < run->fusedDepth; ++i) {
    fused = ksxtenraNodeAddUnary(fused, i % 2 ? KSXTENRA_UNARY_RELU : KSXTENRA_UNARY_NEGATE,
                                 nullptr);
    records.push_back(fused);
  }
  // Each max pooling of window 1 is a kernel of its own; negate between them.
  const uint32_t one[] = {1, 1, 1, 1}, zero[] = {0, 0, 0, 0};
  ksxtenraTensor *pooled = x;
  for (int i = 0; i < run->kernelDepth; ++i) {
    pooled = ksxtenraNodeAddPooling(pooled, one, one, zero, KSXTENRA_POOLING_MAX, nullptr);
    records.push_back(pooled);
    pooled = ksxtenraNodeAddUnary(pooled, KSXTENRA_UNARY_NEGATE, nullptr);
    records.push_back(pooled);
  }
  ksxtenraTensor *outputs[] = {fused, pooled};
  KernelGraph *graph = ksxtenraGraphCreate(context, 2, outputs, &run->createStatus);
  if (graph && run->run) {
    const size_t bytes = run->input.size() * sizeof(float);
    cl_mem in = clCreateBuffer(cl, CL_MEM_COPY_HOST_PTR, bytes, run->input.data(), nullptr);
    cl_mem out[] = {clCreateBuffer(cl, 0, bytes, nullptr, nullptr),
                    clCreateBuffer(cl, 0, bytes, nullptr, nullptr)};
    ksxtenraBindingDescriptor *binding = ksxtenraBindingDescriptorCreate(nullptr);
    ksxtenraBindingAdd(binding, x, in);
    run->enqueueStatus = ksxtenraGraphEnqueue(queue, graph, binding, out, nullptr, nullptr);
    run->fused.resize(run->input.size());
    run->pooled.resize(run->input.size());
    clEnqueueReadBuffer(queue, out[0], CL_TRUE, 0, bytes, run->fused.data(), 0, nullptr, nullptr);
    clEnqueueReadBuffer(queue, out[1], CL_TRUE, 0, bytes, run->pooled.data(), 0, nullptr,
                        nullptr);
    ksxtenraBindingDescriptorDestroy(binding);
    clReleaseMemObject(in);
    clReleaseMemObject(out[0]);
    clReleaseMemObject(out[1]);
  }
  ksxtenraGraphDestroy(graph);
  for (ksxtenraTensor *r : records)
    ksxtenraTensorDestroy(r);
  ksxtenraInputDestroy(x);
  ksxtenraContextDestroy(context);
  clReleaseCommandQueue(queue);
  clReleaseContext(cl);
  return nullptr;
}

void RunInSmallStack(DeepRun &run) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, RunDeep, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Graph creation's status for the two chains, compiled and not run.
int CompileInSmallStack(int fusedDepth, int kernelDepth) {
  DeepRun run;
  run.fusedDepth = fusedDepth;
  run.kernelDepth = kernelDepth;
  run.run = false;
  run.input.assign(8, 0.0f);
  RunInSmallStack(run);
  return run.createStatus;
}

TEST(DeepGraph, HundredThousandFusedNodesCompileInAOneMebibyteStack) {
  EXPECT_EQ(CompileInSmallStack(100000, 1), 0);
}

TEST(DeepGraph, ThousandKernelsCompileInAOneMebibyteStack) {
  EXPECT_EQ(CompileInSmallStack(1, 1000), 0);
}

TEST(DeepGraph, KernelChainAndFusedChainRunRightInAOneMebibyteStack) {
  DeepRun run;
  run.fusedDepth = 2000;
  run.kernelDepth = 100;
  run.input = {-3, -2, -1, -0.5f, 0.5f, 1, 2, 3};
  RunInSmallStack(run);
  ASSERT_EQ(run.createStatus, 0);
  ASSERT_EQ(run.enqueueStatus, 0);
  for (size_t i = 0; i < run.input.size(); ++i) {
    double v = run.input[i];
    for (int k = 0; k < run.fusedDepth; ++k)
      v = k % 2 ? (v > 0 ? v : 0) : -v;
    EXPECT_EQ(run.fused[i], float(v)) << i;
    double p = run.input[i];
    for (int k = 0; k < run.kernelDepth; ++k)
      p = -p;
    EXPECT_EQ(run.pooled[i], float(p)) << i;
  }
}

} // namespace
