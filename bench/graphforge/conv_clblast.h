// CLBlast's convolution as a matrix product (its batched convgemm) of the benchmark
// shape on a reference device.
#ifndef BENCH_GRAPHFORGE_CONV_CLBLAST_H
#define BENCH_GRAPHFORGE_CONV_CLBLAST_H

#include <vector>

#include "bench_common.h"
#include "conv_shape.h"
#include "reference_device.h"

/// Convolves input [C, H, W] by filter [K, C, KH, KW] (cross-correlation, as the
/// stack's convolution) into [K, OH, OW], timed as every other reference is: each call
/// waited for. The first call counts CLBlast's kernel builds.
bench::ReferenceResult RunClBlastConvolution(const ReferenceDevice &device, const ConvShape &shape,
                                             const std::vector<float> &input,
                                             const std::vector<float> &filter, int runs);

#endif // BENCH_GRAPHFORGE_CONV_CLBLAST_H
