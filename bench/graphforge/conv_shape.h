// The shape of a batch-1 2-D convolution, read from "name=value" arguments, so that
// every convolution benchmark program takes the same ones:
//   channels= filters= size= (square input) kernel= (square filter) pad= stride=
#ifndef BENCH_GRAPHFORGE_CONV_SHAPE_H
#define BENCH_GRAPHFORGE_CONV_SHAPE_H

#include <cstdint>
#include <cstdio>

#include "bench_common.h"

struct ConvShape {
  uint64_t channels = 64, filters = 64; ///< C in, K out
  uint64_t height = 56, width = 56;     ///< input plane
  uint64_t kernelH = 3, kernelW = 3;
  uint64_t strideH = 1, strideW = 1;
  uint64_t padH = 1, padW = 1;

  uint64_t OutH() const { return (height + 2 * padH - kernelH) / strideH + 1; }
  uint64_t OutW() const { return (width + 2 * padW - kernelW) / strideW + 1; }
  uint64_t InputCount() const { return channels * height * width; }
  uint64_t FilterCount() const { return filters * channels * kernelH * kernelW; }
  uint64_t OutputCount() const { return filters * OutH() * OutW(); }
  /// Multiply-adds counted twice, as a direct convolution does them.
  double Flops() const { return 2.0 * double(OutputCount()) * double(channels * kernelH * kernelW); }

  static ConvShape FromArguments(int argc, char **argv) {
    ConvShape s;
    s.channels = bench::Argument(argc, argv, "channels", s.channels);
    s.filters = bench::Argument(argc, argv, "filters", s.filters);
    s.height = s.width = bench::Argument(argc, argv, "size", s.height);
    s.kernelH = s.kernelW = bench::Argument(argc, argv, "kernel", s.kernelH);
    s.padH = s.padW = bench::Argument(argc, argv, "pad", s.padH);
    s.strideH = s.strideW = bench::Argument(argc, argv, "stride", s.strideH);
    return s;
  }

  bool Valid() const {
    return channels && filters && kernelH && strideH && height + 2 * padH >= kernelH &&
           width + 2 * padW >= kernelW;
  }

  void Print(FILE *out) const {
    std::fprintf(out, "%llux%llu convolution %llu->%llu on %llux%llu f32, pad %llu, stride %llu",
                 (unsigned long long)kernelH, (unsigned long long)kernelW,
                 (unsigned long long)channels, (unsigned long long)filters,
                 (unsigned long long)height, (unsigned long long)width,
                 (unsigned long long)padH, (unsigned long long)strideH);
  }
};

/// The input and filter every side of a convolution benchmark uses.
inline std::vector<float> ConvInput(const ConvShape &s) { return bench::Pattern(s.InputCount(), 1); }
inline std::vector<float> ConvFilter(const ConvShape &s) {
  std::vector<float> filter = bench::Pattern(s.FilterCount(), 2);
  // Scaled so that outputs stay near 1 whatever the reduction length.
  const float scale = 1.0f / std::sqrt(float(s.channels * s.kernelH * s.kernelW));
  for (float &value : filter)
    value *= scale;
  return filter;
}

#endif // BENCH_GRAPHFORGE_CONV_SHAPE_H
