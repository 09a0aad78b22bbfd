//===- RecordChecks.cpp - What lowering refuses ---------------------------===//
//
// The creators accept some records that would make kernels read or write past
// their buffers: operands of different data types, matrix products whose batch
// extents differ, convolutions over more than one image, and shapes beyond the
// limits of the node records. Lowering refuses them with -30.
//
//===----------------------------------------------------------------------===//

#include "lowering/LoweringInternal.h"

namespace {

bool ValidDesc(const ksxtenraDescriptor &desc) {
  return desc.ndims >= 0 && desc.ndims <= KSXTENRA_MAX_DIMS && desc.type <= KSXTENRA_TYPE_LAST;
}

bool SameExtents(const ksxtenraDescriptor &a, const ksxtenraDescriptor &b) {
  if (a.ndims != b.ndims)
    return false;
  for (int i = 0; i < a.ndims; ++i)
    if (a.dims[i] != b.dims[i])
      return false;
  return true;
}

uint64_t ByteSize(const ksxtenraDescriptor &desc) {
  static const uint64_t sizes[] = {1, 1, 2, 2, 4, 4, 2, 4, 4, 8};
  uint64_t bytes = sizes[desc.type];
  for (int i = 0; i < desc.ndims; ++i)
    bytes *= desc.dims[i];
  return bytes;
}

bool CopyIsInside(const ksxtenraTensor *record, const ksxtenraDescriptor &operand) {
  const ksxtenraCopyParams &copy = record->params.copy;
  if (record->desc.ndims != operand.ndims)
    return false;
  for (int i = 0; i < operand.ndims; ++i) {
    if (copy.step[i] == 0 || copy.start[i] > copy.end[i] || copy.end[i] >= operand.dims[i])
      return false;
    if (record->desc.dims[i] != (copy.end[i] - copy.start[i]) / copy.step[i] + 1)
      return false;
  }
  return true;
}

bool JoinIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a,
                 const ksxtenraDescriptor &b) {
  const int axis = record->params.join.axis;
  if (a.type != b.type || a.type != record->desc.type || a.ndims != b.ndims ||
      a.ndims != record->desc.ndims || axis < 0 || axis >= a.ndims)
    return false;
  for (int i = 0; i < a.ndims; ++i) {
    const uint64_t expected = i == axis ? a.dims[i] + b.dims[i] : a.dims[i];
    if ((i != axis && a.dims[i] != b.dims[i]) || record->desc.dims[i] != expected)
      return false;
  }
  return true;
}

bool MatMulIsValid(const ksxtenraDescriptor &a, const ksxtenraDescriptor &b) {
  const int n = a.ndims;
  if (a.type != b.type || n != b.ndims || n < 2 || a.dims[n - 1] != b.dims[n - 2])
    return false;
  for (int i = 0; i < n - 2; ++i)
    if (a.dims[i] != b.dims[i])
      return false;
  return true;
}

bool ConvolutionIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &filter,
                        const ksxtenraDescriptor &input) {
  const ksxtenraPoolingParams &conv = record->params.convolution;
  if (filter.ndims != 4 || input.ndims != 4 || filter.type != input.type)
    return false;
  // Every form computes one image. The 1x1 and column forms multiply [K, L] by
  // [L, positions] and reshape the [K, positions] product into the record's
  // [N, K, Ho, Wo]: for N > 1 the product holds the images side by side within
  // each filter row, so the reshape would hand out another image's values. The
  // Winograd and FFT transforms cover the tiles of one plane stack only.
  if (input.dims[0] != 1 || filter.dims[1] != input.dims[1])
    return false;
  if (conv.stride[0] == 0 || conv.stride[1] == 0)
    return false;
  return filter.dims[2] <= input.dims[2] + 2 * conv.pad[0] &&
         filter.dims[3] <= input.dims[3] + 2 * conv.pad[1];
}

bool TransposeIsValid(const ksxtenraTensor *record) {
  // The node keeps four permutation entries. An entry named twice would make
  // the transpose read past its operand (perm {0, 0} of [3, 3] reaches element
  // 2 * 3 + 2 * 3), so the entries must be a permutation.
  if (record->desc.ndims > 4)
    return false;
  bool seen[4] = {false, false, false, false};
  for (int i = 0; i < record->desc.ndims; ++i) {
    const int64_t p = record->params.transpose.perm[i];
    if (p < 0 || p >= record->desc.ndims || seen[p])
      return false;
    seen[p] = true;
  }
  return true;
}

/// How many operands a kind reads.
int OperandCount(const ksxtenraTensor *record) {
  switch (record->kind) {
  case KSXTENRA_KIND_INPUT:
  case KSXTENRA_KIND_FIXED: return 0;
  case KSXTENRA_KIND_JOIN:
  case KSXTENRA_KIND_BINARY:
  case KSXTENRA_KIND_CONVOLUTION: return 2;
  case KSXTENRA_KIND_COPY:
  case KSXTENRA_KIND_BROADCAST:
  case KSXTENRA_KIND_UNARY:
  case KSXTENRA_KIND_POOLING:
  case KSXTENRA_KIND_LRN:
  case KSXTENRA_KIND_RESHAPE:
  case KSXTENRA_KIND_CAST:
  case KSXTENRA_KIND_TRANSPOSE: return 1;
  default: return 0;
  }
}

} // namespace

bool IsLowerable(const ksxtenraTensor *record) {
  if (!ValidDesc(record->desc))
    return false;
  const int operands = OperandCount(record);
  for (int i = 0; i < operands; ++i)
    if (!record->inputs[i] || !ValidDesc(record->inputs[i]->desc))
      return false;
  const ksxtenraDescriptor *a = operands > 0 ? &record->inputs[0]->desc : nullptr;
  const ksxtenraDescriptor *b = operands > 1 ? &record->inputs[1]->desc : nullptr;

  switch (record->kind) {
  case KSXTENRA_KIND_COPY: return CopyIsInside(record, *a);
  case KSXTENRA_KIND_JOIN: return JoinIsValid(record, *a, *b);
  case KSXTENRA_KIND_BROADCAST: {
    const int axis = record->params.broadcast.axis;
    return a->ndims < KSXTENRA_MAX_DIMS && axis >= 0 && axis <= a->ndims &&
           record->desc.ndims == a->ndims + 1;
  }
  case KSXTENRA_KIND_BINARY:
    if (record->params.binary.op == KSXTENRA_BINARY_MATMUL)
      return MatMulIsValid(*a, *b);
    return a->type == b->type && SameExtents(*a, *b);
  case KSXTENRA_KIND_POOLING: return record->desc.ndims <= KSXTENRA_MAX_POOL_DIMS;
  case KSXTENRA_KIND_CONVOLUTION: return ConvolutionIsValid(record, *a, *b);
  case KSXTENRA_KIND_RESHAPE: return a->type == record->desc.type && ByteSize(*a) == ByteSize(record->desc);
  case KSXTENRA_KIND_TRANSPOSE: return TransposeIsValid(record);
  default: return true;
  }
}
