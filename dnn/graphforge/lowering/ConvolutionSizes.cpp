//===- ConvolutionSizes.cpp - Sizes and choices of the convolution forms --===//

#include <atomic>

#include "lowering/ConvolutionSizes.h"
#include "model/UopNode.h"

namespace {
// Works out how many output positions and how long a column a convolution has, and from these and
// the data type decides whether the columns are padded to blocks of 32. A node asks through its
// direct convolution input: sizes first, then the half-precision rule, then the size table for
// other types. Separate from that path are the test for the tiled FFT form and one process-wide
// flag.
std::atomic<bool> winogradFlag{false};
} // namespace

// Relaxed order is enough because the flag publishes no other data.
void SetWinogradFlag() { winogradFlag.store(true, std::memory_order_relaxed); }
bool WinogradFlag() { return winogradFlag.load(std::memory_order_relaxed); }

bool IsFftConvolution(const ksxtenraTensor *convolution) {
  const ksxtenraTensor *filter = convolution->inputs[0];
  const ksxtenraTensor *input = convolution->inputs[1];
  if (!filter || !input || input->desc.type != KSXTENRA_TYPE_F32 || input->desc.ndims != 4 ||
      filter->desc.ndims != 4)
    return false;
  const uint64_t *in = input->desc.dims;
  const uint64_t *f = filter->desc.dims;
  const uint64_t *stride = convolution->params.convolution.stride;
  const uint64_t *pad = convolution->params.convolution.pad;
  if (stride[0] != 1 || stride[1] != 1)
    return false;
  // FftTables.cpp has tables for just these two shapes, and FftTablesFor gives any width but 27
  // the 7x7 set, so a new shape here needs its own tables.
  return (in[2] == 13 && in[3] == 13 && f[2] == 3 && f[3] == 3 && pad[0] == 1 && pad[1] == 1) ||
         (in[2] == 27 && in[3] == 27 && f[2] == 5 && f[3] == 5 && pad[0] == 2 && pad[1] == 2);
}

bool UseAlignedColumns(uint64_t positions, uint64_t columnLength) {
  if (positions == 3025 && columnLength == 363)
    return false;
  if ((positions == 729 && columnLength == 1200) || (positions == 169 && columnLength == 2304))
    return true;
  if (positions <= 32 || positions % 32 == 0)
    return false;
  // 169 positions leave a remainder of 9 and can pass; 196 leave 4 and do not.
  return positions < 197 && columnLength >= 700 && positions % 32 > 4;
}

bool TakesAlignedColumns(int32_t type, uint64_t positions, uint64_t columnLength) {
  // Half-precision products store whole blocks of 32 columns: their positions are
  // padded unless they fill whole blocks already (a padded block past them would
  // hold no position at all).
  if (type == KSXTENRA_TYPE_F16)
    return positions % 32 != 0;
  return UseAlignedColumns(positions, columnLength);
}

ConvolutionSizes GetConvolutionSizes(const UopNode *convolution) {
  const ConvParams &conv = convolution->params.conv;
  const TensorLayout &input = convolution->inputs[0]->layout;
  const uint64_t h = input.dims[2].size, w = input.dims[3].size;
  const uint64_t kh = conv.filterDims[2], kw = conv.filterDims[3];
  // The extents are unsigned, so a filter larger than the padded input would wrap in the
  // subtraction below. Zero positions then mean no padding for every type.
  if (conv.stride[0] == 0 || conv.stride[1] == 0 || h + 2 * conv.pad[0] < kh ||
      w + 2 * conv.pad[1] < kw)
    return ConvolutionSizes{0, conv.filterDims[1] * kh * kw};
  // Input 27, pad 2, filter 5, stride 1: (27 + 4 - 5) / 1 + 1 = 27.
  const uint64_t outH = (h + 2 * conv.pad[0] - kh) / conv.stride[0] + 1;
  const uint64_t outW = (w + 2 * conv.pad[1] - kw) / conv.stride[1] + 1;
  return ConvolutionSizes{outH * outW, conv.filterDims[1] * kh * kw};
}

UopNode *FindConvolutionInput(const UopNode *node) {
  if (node->kind == UOP_INPUT) // inputs[0] is the caller's record
    return nullptr;
  for (UopNode *input : node->inputs)
    if (input && input->kind == UOP_CONVOLUTION)
      return input;
  return nullptr;
}

bool UopNode::NeedsAlignedColumns() const {
  const UopNode *convolution = FindConvolutionInput(this);
  if (!convolution)
    return false;
  const ConvolutionSizes sizes = GetConvolutionSizes(convolution);
  // The type is this node's own, not the convolution's.
  return TakesAlignedColumns(layout.type, sizes.positions, sizes.columnLength);
}
