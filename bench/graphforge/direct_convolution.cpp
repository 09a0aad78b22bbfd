/*
 * Compiles the OpenCL C direct convolution for one shape and launches it over a grid of output
 * blocks. The constructor reads the source at run time and passes the shape as macros, so an
 * object serves only that shape. Run then binds three buffers, enqueues and waits.
 */
#include "direct_convolution.h"

#include <fstream>
#include <sstream>

namespace {

std::string KernelSource() {
  std::ifstream file(BENCH_DIRECT_CONVOLUTION_CL);
  std::stringstream text;
  text << file.rdbuf();
  // An unopened file fails the first test; an empty one is caught by the second.
  if (!file || text.str().empty()) {
    std::fprintf(stderr, "reference: cannot read %s\n", BENCH_DIRECT_CONVOLUTION_CL);
    std::exit(1);
  }
  return text.str();
}

/// Outputs along x per work item, as the kernel's XB.
constexpr uint64_t kOutputsPerItem = 8;

/// Output channels per work item: the most of 8, 4, 2, 1 that divides K.
uint64_t ChannelsPerItem(uint64_t filters) {
  // Tried from the largest down, so 12 filters give 4, and 7 fall through to 1.
  for (uint64_t n : {8, 4, 2})
    if (filters % n == 0)
      return n;
  return 1;
}

} // namespace

DirectConvolution::DirectConvolution(const ReferenceDevice &device, const ConvShape &shape)
    : device(device), shape(shape), channelsPerItem(ChannelsPerItem(shape.filters)) {
  std::ostringstream options;
  // Relaxed math lets the compiler reorder sums, so results may differ from other implementations
  // in the last digits.
  options << "-cl-fast-relaxed-math -DC=" << shape.channels << " -DH=" << shape.height
          << " -DW=" << shape.width << " -DK=" << shape.filters << " -DKH=" << shape.kernelH
          << " -DKW=" << shape.kernelW << " -DSH=" << shape.strideH << " -DSW=" << shape.strideW
          << " -DPH=" << shape.padH << " -DPW=" << shape.padW << " -DOH=" << shape.OutH()
          << " -DOW=" << shape.OutW() << " -DKB=" << channelsPerItem;
  program = device.Build(KernelSource(), options.str());
  cl_int status = CL_SUCCESS;
  kernel = clCreateKernel(program, "direct_convolution", &status);
  CheckCl(status, "direct convolution kernel");
}

DirectConvolution::~DirectConvolution() {
  clReleaseKernel(kernel);
  clReleaseProgram(program);
}

void DirectConvolution::Run(cl_mem input, cl_mem filter, cl_mem output) {
  CheckCl(clSetKernelArg(kernel, 0, sizeof input, &input), "argument 0");
  CheckCl(clSetKernelArg(kernel, 1, sizeof filter, &filter), "argument 1");
  CheckCl(clSetKernelArg(kernel, 2, sizeof output, &output), "argument 2");
  // Width is rounded up so that a partial block gets an item: OutW 28 gives 4 items, the last with
  // 4 outputs left. The channel division is exact because channelsPerItem divides the filter
  // count.
  const size_t global[3] = {(shape.OutW() + kOutputsPerItem - 1) / kOutputsPerItem,
                            shape.OutH(), shape.filters / channelsPerItem};
  CheckCl(clEnqueueNDRangeKernel(device.queue, kernel, 3, nullptr, global, nullptr, 0, nullptr,
                                 nullptr),
          "direct convolution launch");
  CheckCl(clFinish(device.queue), "direct convolution finish");
}
