//===- RecordChecks.cpp - What lowering refuses ---------------------------===//
//
// Every record is checked against its operands by its kind's rule before any
// node is made for it. The creators apply these rules when they build a
// record, but the record struct is public and writable, so a record edited
// afterwards (raised dims, a shrunk operand, a join offset past its extent)
// must be caught here or a kernel would read or write past its buffers. The
// creators also accept some records the compiler cannot take: operands of
// different data types, matrix products whose batch extents differ,
// convolutions over more than one image.
//
// A record that breaks its kind's rule gets -30; a record that is well formed
// but beyond what the kernels compute (32-bit element indices) gets -59.
//
//===----------------------------------------------------------------------===//

#include "lowering/LoweringInternal.h"

#include "ksxtenra_shape.h"
#include "model/KernelLimits.h"

namespace {

bool ValidDesc(const ksxtenraDescriptor &desc) {
  uint64_t bytes = 0;
  return ksxtenraShapeBytes(&desc, &bytes) != 0;
}

bool SameExtents(const ksxtenraDescriptor &a, const ksxtenraDescriptor &b) {
  if (a.ndims != b.ndims)
    return false;
  for (int i = 0; i < a.ndims; ++i)
    if (a.dims[i] != b.dims[i])
      return false;
  return true;
}

bool SameShapeRank(const ksxtenraDescriptor &a, const ksxtenraDescriptor &b) {
  return a.ndims == b.ndims && a.type == b.type;
}

bool SameShape(const ksxtenraDescriptor &a, const ksxtenraDescriptor &b) {
  return a.type == b.type && SameExtents(a, b);
}

uint64_t Elements(const ksxtenraDescriptor &desc) {
  uint64_t n = 0;
  return ksxtenraShapeElements(desc.dims, desc.ndims, &n) ? n : UINT64_MAX;
}

bool CopyIsInside(const ksxtenraTensor *record, const ksxtenraDescriptor &operand) {
  const ksxtenraCopyParams &copy = record->params.copy;
  if (record->desc.ndims != operand.ndims || record->desc.type != operand.type)
    return false;
  for (int i = 0; i < operand.ndims; ++i) {
    uint64_t extent = 0;
    if (!ksxtenraShapeSliceExtent(operand.dims[i], copy.start[i], copy.end[i], copy.step[i],
                                  &extent) ||
        record->desc.dims[i] != extent)
      return false;
  }
  return true;
}

bool JoinIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a,
                 const ksxtenraDescriptor &b) {
  const ksxtenraJoinParams &join = record->params.join;
  const int axis = join.axis;
  if (a.type != b.type || a.type != record->desc.type || a.ndims != b.ndims ||
      a.ndims != record->desc.ndims || axis < 0 || axis >= a.ndims)
    return false;
  if (!ksxtenraShapeJoinParamsFit(a.dims[axis], b.dims[axis], join.joinOffset))
    return false;
  for (int i = 0; i < a.ndims; ++i) {
    const uint64_t expected = i == axis ? a.dims[i] + b.dims[i] : a.dims[i];
    if ((i != axis && a.dims[i] != b.dims[i]) || record->desc.dims[i] != expected)
      return false;
  }
  return true;
}

bool BroadcastIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a) {
  const ksxtenraBroadcastParams &broadcast = record->params.broadcast;
  const int axis = broadcast.axis;
  if (a.ndims >= KSXTENRA_MAX_DIMS || axis < 0 || axis > a.ndims ||
      record->desc.ndims != a.ndims + 1 || record->desc.type != a.type ||
      record->desc.dims[axis] != broadcast.size)
    return false;
  for (int i = 0; i < a.ndims; ++i)
    if (record->desc.dims[i < axis ? i : i + 1] != a.dims[i])
      return false;
  return true;
}

bool MatMulIsValid(const ksxtenraDescriptor &out, const ksxtenraDescriptor &a,
                   const ksxtenraDescriptor &b) {
  const int n = a.ndims;
  if (a.type != b.type || out.type != a.type || n != b.ndims || out.ndims != n || n < 2 ||
      a.dims[n - 1] != b.dims[n - 2])
    return false;
  for (int i = 0; i < n - 2; ++i)
    if (a.dims[i] != b.dims[i] || out.dims[i] != a.dims[i])
      return false;
  return out.dims[n - 2] == a.dims[n - 2] && out.dims[n - 1] == b.dims[n - 1];
}

/// The creator's rule: one window per output element over the padded extent.
/// A partial max (stored as max) keeps a last window past the padded edge, so
/// a max record may carry either extent.
bool PoolingIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a) {
  const ksxtenraPoolingParams &p = record->params.pooling;
  if (record->desc.ndims > KSXTENRA_MAX_POOL_DIMS || !SameShapeRank(record->desc, a))
    return false;
  for (int i = 0; i < a.ndims; ++i) {
    uint64_t full = 0, partial = 0;
    if (!ksxtenraShapeWindowExtent(a.dims[i], p.window[i], p.stride[i], p.pad[i], 0, &full))
      return false;
    const bool maxOp = p.op == KSXTENRA_POOLING_MAX || p.op == KSXTENRA_POOLING_MAX_PARTIAL;
    const bool partialFits =
        maxOp && ksxtenraShapeWindowExtent(a.dims[i], p.window[i], p.stride[i], p.pad[i], 1,
                                           &partial);
    if (record->desc.dims[i] != full && !(partialFits && record->desc.dims[i] == partial))
      return false;
  }
  // Over an empty input a window holds padding alone: its average is 0, but a
  // maximum or minimum over no element has no value.
  return p.op == KSXTENRA_POOLING_AVERAGE || Elements(a) != 0 || Elements(record->desc) == 0;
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
  // No image at all (an extent of 0) gives an empty result in any form.
  if (input.dims[0] > 1 || filter.dims[1] != input.dims[1])
    return false;
  uint64_t oh = 0, ow = 0;
  if (!ksxtenraShapeSpanExtent(input.dims[2], filter.dims[2], conv.stride[0], conv.pad[0], 0,
                               &oh) ||
      !ksxtenraShapeSpanExtent(input.dims[3], filter.dims[3], conv.stride[1], conv.pad[1], 0,
                               &ow))
    return false;
  const ksxtenraDescriptor &out = record->desc;
  return out.ndims == 4 && out.type == input.type && out.dims[0] == input.dims[0] &&
         out.dims[1] == filter.dims[0] && out.dims[2] == oh && out.dims[3] == ow;
}

bool LrnIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a) {
  const ksxtenraLRNParams &lrn = record->params.lrn;
  return a.ndims == 4 && SameShape(record->desc, a) && lrn.op == KSXTENRA_LRN_ACROSS &&
         ksxtenraShapeLrnSizeFits(lrn.size, a.dims[1]);
}

bool TransposeIsValid(const ksxtenraTensor *record, const ksxtenraDescriptor &a) {
  // An entry named twice would make the transpose read past its operand (perm
  // {0, 0} of [3, 3] reaches element 2 * 3 + 2 * 3), so the entries must be a
  // permutation.
  if (record->desc.ndims != a.ndims || record->desc.type != a.type)
    return false;
  bool seen[KSXTENRA_MAX_DIMS] = {};
  for (int i = 0; i < record->desc.ndims; ++i) {
    const int64_t p = record->params.transpose.perm[i];
    if (p < 0 || p >= record->desc.ndims || seen[p] || record->desc.dims[i] != a.dims[p])
      return false;
    seen[p] = true;
  }
  return true;
}

/// Windows, strides and pads the 32-bit kernels take as they stand.
bool ParametersFitKernels(const ksxtenraTensor *record) {
  const ksxtenraPoolingParams &p = record->params.pooling;
  int count = 0;
  if (record->kind == KSXTENRA_KIND_POOLING)
    count = record->desc.ndims;
  else if (record->kind == KSXTENRA_KIND_CONVOLUTION)
    count = 2;
  for (int i = 0; i < count; ++i) {
    uint64_t padded = 0;
    if (p.window[i] > kMaxKernelElements || p.stride[i] > kMaxKernelElements ||
        p.pad[i] > kMaxKernelElements / 2 || __builtin_add_overflow(p.pad[i] * 2, p.stride[i], &padded))
      return false;
    const uint64_t extent = record->kind == KSXTENRA_KIND_POOLING
                                ? record->inputs[0]->desc.dims[i]
                                : record->inputs[1]->desc.dims[2 + i];
    if (__builtin_add_overflow(padded, extent, &padded) || padded > kMaxKernelElements)
      return false;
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

int RecordStatus(const ksxtenraTensor *record) {
  if (!ValidDesc(record->desc))
    return CL_INVALID_VALUE;
  const int operands = OperandCount(record);
  for (int i = 0; i < operands; ++i)
    if (!record->inputs[i] || !ValidDesc(record->inputs[i]->desc))
      return CL_INVALID_VALUE;
  const ksxtenraDescriptor *a = operands > 0 ? &record->inputs[0]->desc : nullptr;
  const ksxtenraDescriptor *b = operands > 1 ? &record->inputs[1]->desc : nullptr;

  bool valid = true;
  switch (record->kind) {
  case KSXTENRA_KIND_COPY: valid = CopyIsInside(record, *a); break;
  case KSXTENRA_KIND_JOIN: valid = JoinIsValid(record, *a, *b); break;
  case KSXTENRA_KIND_BROADCAST: valid = BroadcastIsValid(record, *a); break;
  case KSXTENRA_KIND_UNARY: valid = SameShape(record->desc, *a); break;
  case KSXTENRA_KIND_BINARY:
    if (record->params.binary.op == KSXTENRA_BINARY_MATMUL)
      valid = MatMulIsValid(record->desc, *a, *b);
    else
      valid = SameShape(*a, *b) && SameShape(record->desc, *a);
    break;
  case KSXTENRA_KIND_POOLING: valid = PoolingIsValid(record, *a); break;
  case KSXTENRA_KIND_CONVOLUTION: valid = ConvolutionIsValid(record, *a, *b); break;
  case KSXTENRA_KIND_LRN: valid = LrnIsValid(record, *a); break;
  case KSXTENRA_KIND_RESHAPE: {
    uint64_t from = 0, to = 0;
    valid = a->type == record->desc.type && ksxtenraShapeBytes(a, &from) &&
            ksxtenraShapeBytes(&record->desc, &to) && from == to;
    break;
  }
  case KSXTENRA_KIND_CAST: valid = SameExtents(record->desc, *a); break;
  case KSXTENRA_KIND_TRANSPOSE: valid = TransposeIsValid(record, *a); break;
  default: break;
  }
  if (!valid)
    return CL_INVALID_VALUE;
  // Well formed, but the kernels index elements in 32 bits.
  if (Elements(record->desc) > kMaxKernelElements || !ParametersFitKernels(record))
    return CL_INVALID_OPERATION;
  return CL_SUCCESS;
}

bool IsLowerable(const ksxtenraTensor *record) { return RecordStatus(record) == CL_SUCCESS; }
