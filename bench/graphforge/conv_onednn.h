// oneDNN's CPU convolution of the benchmark shape, on every core of the machine.
#ifndef BENCH_GRAPHFORGE_CONV_ONEDNN_H
#define BENCH_GRAPHFORGE_CONV_ONEDNN_H

#include <string>
#include <vector>

#include "conv_shape.h"

struct OneDnnRun {
  std::string implementation; ///< oneDNN's name of the kernel it chose
  bench::Times times;         ///< first from primitive creation on, median of warm runs
  std::vector<float> output;  ///< [K, OH, OW]
};

/// With plainLayouts the input is read and the output written in NCHW, as the DNN
/// stack reads and writes them; otherwise oneDNN picks its own layouts and the
/// reorders into and out of them are left out of the times. The filter is reordered
/// once, as the stack folds a fixed filter once.
OneDnnRun RunOneDnnConvolution(const ConvShape &shape, const std::vector<float> &input,
                               const std::vector<float> &filter, bool plainLayouts, int runs);

#endif // BENCH_GRAPHFORGE_CONV_ONEDNN_H
