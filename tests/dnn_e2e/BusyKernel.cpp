/*
 * Occupies an OpenCL queue for roughly a requested time and proves the work was done. The
 * constructor builds the kernel, launches it once untimed, then times longer launches and scales
 * `rounds` from the last. Later launches reuse the arguments left set there, and the host check
 * replays the generator with the same `rounds`, so that public field must not change in between.
 * An early return leaves ok_ false.
 */
#include "BusyKernel.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char *kSpinSource = "kernel void spin(global uint *out, uint rounds) {\n"
                          "  uint a = get_global_id(0);\n"
                          "  for (uint i = 0; i < rounds; ++i)\n"
                          "    a = a * 1664525u + 1013904223u;\n"
                          "  out[get_global_id(0)] = a;\n"
                          "}\n";

// Must mirror the kernel's loop, constants included; unsigned 32-bit arithmetic wraps identically
// on both sides.
uint32_t SpinValue(uint32_t item, uint32_t rounds) {
  uint32_t a = item;
  for (uint32_t i = 0; i < rounds; ++i)
    a = a * 1664525u + 1013904223u;
  return a;
}

constexpr size_t kSpinItems = 16384, kSpinGroup = 64;

} // namespace

BusyKernel::BusyKernel(cl_context context, cl_device_id device, cl_command_queue queue,
                       double milliseconds) {
  cl_int rc = CL_SUCCESS;
  program_ = clCreateProgramWithSource(context, 1, &kSpinSource, nullptr, &rc);
  if (rc != CL_SUCCESS || clBuildProgram(program_, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
    return;
  kernel_ = clCreateKernel(program_, "spin", &rc);
  out_ = clCreateBuffer(context, CL_MEM_READ_WRITE, kSpinItems * 4, nullptr, &rc);
  if (!kernel_ || !out_ || clSetKernelArg(kernel_, 0, sizeof out_, &out_) != CL_SUCCESS)
    return;
  // The first launch also builds the kernel for its work-group size: not timed.
  rounds = 1;
  if (clSetKernelArg(kernel_, 1, sizeof rounds, &rounds) != CL_SUCCESS ||
      Enqueue(queue, nullptr) != CL_SUCCESS || clFinish(queue) != CL_SUCCESS)
    return;
  for (rounds = 256;; rounds *= 4) {
    clSetKernelArg(kernel_, 1, sizeof rounds, &rounds);
    auto start = std::chrono::steady_clock::now();
    if (Enqueue(queue, nullptr) != CL_SUCCESS || clFinish(queue) != CL_SUCCESS)
      return;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // An eighth of the target is long enough to extrapolate: 4096 rounds in 16 ms for a target of
    // 80 ms gives 20480. The cap stops the loop before `rounds` can overflow, and the 0.01 floor
    // avoids dividing by zero.
    if (ms >= milliseconds / 8 || rounds >= (1u << 26)) {
      rounds = uint32_t(std::max(1.0, rounds * milliseconds / std::max(ms, 0.01)));
      break;
    }
  }
  ok_ = clSetKernelArg(kernel_, 1, sizeof rounds, &rounds) == CL_SUCCESS;
}

BusyKernel::~BusyKernel() {
  if (out_)
    clReleaseMemObject(out_);
  if (kernel_)
    clReleaseKernel(kernel_);
  if (program_)
    clReleaseProgram(program_);
}

cl_int BusyKernel::Enqueue(cl_command_queue queue, cl_event *event) {
  return clEnqueueNDRangeKernel(queue, kernel_, 1, nullptr, &kSpinItems, &kSpinGroup, 0, nullptr,
                                event);
}

void BusyKernel::ExpectResult(cl_command_queue queue) const {
  std::vector<uint32_t> got(kSpinItems);
  ASSERT_EQ(
      clEnqueueReadBuffer(queue, out_, CL_TRUE, 0, kSpinItems * 4, got.data(), 0, nullptr, nullptr),
      CL_SUCCESS);
  // The step is 1025, giving 16 items from 0 to 15375, each at a different position in its 64-item
  // group.
  for (uint32_t item = 0; item < kSpinItems; item += kSpinItems / 16 + 1)
    ASSERT_EQ(got[item], SpinValue(item, rounds)) << "busy kernel, item " << item;
}
