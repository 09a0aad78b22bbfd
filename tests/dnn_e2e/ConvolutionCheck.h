// Convolutions through the DNN stack against a direct convolution on the host: the
// network (a fixed filter over an input, optionally under a relu), its run on the
// device and the comparison; and the kernel records a graph is made of.
#ifndef DNN_E2E_CONVOLUTIONCHECK_H
#define DNN_E2E_CONVOLUTIONCHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceFixture.h"

struct ConvCase {
  const char *name;
  uint64_t c, h, w; // input [n, c, h, w]
  uint64_t k, kh, kw; // filter [k, c, kh, kw]
  uint32_t stride, pad;
  bool relu = false; // an element-wise consumer fused with the product
  uint64_t n = 1;    // images; graphs are made for one only
};

/// The descriptions of every kernel record the graph's outputs depend on.
std::vector<std::string> RecordDescriptions(const KernelGraph *graph);

/// A device test that builds, runs and checks one convolution case.
class ConvolutionTest : public DeviceTest {
protected:
  /// The case's convolution record over a new input record (to *input) and the
  /// filter values as a fixed tensor; nullptr when the creator fails.
  ksxtenraTensor *Convolve(const ConvCase &c, const std::vector<float> &filter,
                           ksxtenraTensor **input);
  /// Runs the case and compares with the direct convolution; the graph (kept by the
  /// fixture) goes to *graph when given.
  void Check(const ConvCase &c, KernelGraph **graph = nullptr);
};

#endif // DNN_E2E_CONVOLUTIONCHECK_H
