// The hand-written direct convolution (direct_convolution.cl) on a reference device,
// built for one shape.
#ifndef BENCH_GRAPHFORGE_DIRECT_CONVOLUTION_H
#define BENCH_GRAPHFORGE_DIRECT_CONVOLUTION_H

#include "conv_shape.h"
#include "reference_device.h"

class DirectConvolution {
public:
  /// Builds the kernel for shape (the build is part of the first call's time).
  DirectConvolution(const ReferenceDevice &device, const ConvShape &shape);
  ~DirectConvolution();
  DirectConvolution(const DirectConvolution &) = delete;
  DirectConvolution &operator=(const DirectConvolution &) = delete;

  /// Enqueues one convolution of input [C, H, W] by filter [K, C, KH, KW] into
  /// output [K, OH, OW] and waits for it.
  void Run(cl_mem input, cl_mem filter, cl_mem output);

private:
  const ReferenceDevice &device;
  ConvShape shape;
  uint64_t channelsPerItem;
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
};

#endif // BENCH_GRAPHFORGE_DIRECT_CONVOLUTION_H
