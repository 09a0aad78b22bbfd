//===- HostKernels.cpp - Host evaluation of the simple foldable kinds -----===//

#include <cmath>
#include <cstring>

#include "folding/FoldingInternal.h"

// Computes constant tensors on the CPU with plain loops, treating operand and result as densely
// packed arrays. The evaluators share no state, and each settles whether it can handle the node
// before it writes to out, so a refusal leaves the buffer untouched. Pad and reverse work on
// planes formed by the last two dimensions, with the leading ones flattened into a plane count.
// Reversal is circular: FlipKernel negates each index modulo its extent, so index 0 stays put and
// an extent of 4 reads 0, 3, 2, 1. Its input and output must not overlap.
void FlipKernel(const float *in, float *out, uint64_t count, uint64_t height, uint64_t width) {
  const uint64_t planeSize = height * width;
  if (planeSize == 0 || count < planeSize)
    return;
  for (uint64_t base = 0; base + planeSize <= count; base += planeSize)
    for (uint64_t i = 0; i < height; ++i)
      for (uint64_t j = 0; j < width; ++j)
        out[base + i * width + j] =
            in[base + ((height - i) % height) * width + (width - j) % width];
}

namespace {
// fromEnd counts from 1. A dimension the tensor lacks has extent 1, so a vector of 5 is handled as
// a 1 x 5 plane.
uint64_t LastExtent(const TensorLayout &layout, int fromEnd) {
  const int index = layout.ndims - fromEnd;
  return index >= 0 ? layout.dims[index].size : 1;
}
} // namespace

bool EvaluatePad(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const uint64_t elem = DataTypeSize(node->layout.type);
  const uint64_t outH = LastExtent(node->layout, 2), outW = LastExtent(node->layout, 1);
  const uint64_t inH = LastExtent(operand->layout, 2), inW = LastExtent(operand->layout, 1);
  // The zero-area test also protects the division that follows.
  if (elem == 0 || elem != DataTypeSize(operand->layout.type) || inH > outH || inW > outW ||
      outH * outW == 0)
    return false;
  const uint64_t planes = node->ElementCount() / (outH * outW);
  // Padding may grow only the last two dimensions. For [2, 3, 3] into [2, 4, 4], planes is 32 / 16
  // = 2 and the operand must hold 2 * 9 = 18 elements.
  if (operand->ElementCount() != planes * inH * inW)
    return false;
  const auto *in = static_cast<const uint8_t *>(operand->params.fixed.data);
  std::memset(out, 0, node->ByteSize());
  for (uint64_t p = 0; p < planes; ++p)
    for (uint64_t y = 0; y < inH; ++y)
      std::memcpy(out + ((p * outH + y) * outW) * elem, in + ((p * inH + y) * inW) * elem,
                  inW * elem);
  return true;
}

bool EvaluateBroadcast(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const uint64_t axis = node->params.broadcast.axis;
  const uint64_t size = node->params.broadcast.size;
  if (axis >= uint64_t(node->layout.ndims) || node->layout.type != operand->layout.type)
    return false;
  uint64_t inner = DataTypeSize(node->layout.type);
  for (int i = int(axis) + 1; i < node->layout.ndims; ++i)
    inner *= node->layout.dims[i].size;
  // inner is tested before it serves as divisor. The size equation makes the copies below fill the
  // result exactly.
  if (inner == 0 || operand->ByteSize() % inner != 0 ||
      operand->ByteSize() * size != node->ByteSize())
    return false;
  const auto *in = static_cast<const uint8_t *>(operand->params.fixed.data);
  const uint64_t blocks = operand->ByteSize() / inner;
  // Repeating [2, 3] f32 data 4 times at axis 1 gives inner = 12 and blocks = 2: each 12-byte row
  // is written 4 times in succession, 96 bytes in all.
  for (uint64_t b = 0; b < blocks; ++b)
    for (uint64_t r = 0; r < size; ++r)
      std::memcpy(out + (b * size + r) * inner, in + b * inner, inner);
  return true;
}

bool EvaluateTranspose(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const int n = node->layout.ndims;
  const uint64_t elem = DataTypeSize(node->layout.type);
  // Only a true permutation stays inside the operand.
  if (!IsPermutingTranspose(node) || elem == 0 ||
      elem != DataTypeSize(operand->layout.type))
    return false;
  // The result in its own order; each step along result dimension d moves the
  // operand by the stride of the dimension d names.
  uint64_t inStride[KSXTENRA_MAX_DIMS], coord[KSXTENRA_MAX_DIMS] = {};
  // Strides count elements, not bytes. A [2, 3] operand with strides 3, 1 and perm {1, 0} gets
  // inStride {1, 3} and is read in the order 0, 3, 1, 4, 2, 5.
  for (int d = 0; d < n; ++d)
    inStride[d] = operand->layout.dims[node->params.transpose.perm[d]].stride;
  const auto *in = static_cast<const uint8_t *>(operand->params.fixed.data);
  const uint64_t count = node->ElementCount();
  uint64_t i = 0;
  for (uint64_t o = 0; o < count; ++o) {
    std::memcpy(out + o * elem, in + i * elem, elem);
    // Next result coordinate, last dimension fastest.
    for (int d = n - 1; d >= 0; --d) {
      i += inStride[d];
      if (++coord[d] < node->layout.dims[d].size)
        break;
      // coord[d] has reached the full extent here, so this takes back every step made along d
      // before the carry into d - 1.
      i -= coord[d] * inStride[d];
      coord[d] = 0;
    }
  }
  return true;
}

bool EvaluateCast(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const uint64_t count = node->ElementCount();
  if (operand->ElementCount() != count)
    return false;
  const void *in = operand->params.fixed.data;
  const int32_t from = operand->layout.type, to = node->layout.type;
  for (uint64_t i = 0; i < count; ++i) {
    // The type pair is the same for every element, so an unsupported one returns on the first
    // pass. An empty tensor succeeds whatever its types.
    if (from == DT_F32 && to == DT_F16) {
      float v;
      std::memcpy(&v, static_cast<const uint8_t *>(in) + 4 * i, 4);
      const uint16_t h = FloatToHalf(v);
      std::memcpy(out + 2 * i, &h, 2);
    } else if (from == DT_F16 && to == DT_F32) {
      uint16_t h;
      std::memcpy(&h, static_cast<const uint8_t *>(in) + 2 * i, 2);
      const float v = HalfToFloat(h);
      std::memcpy(out + 4 * i, &v, 4);
    } else if (from == DT_I32 && to == DT_I16) {
      int32_t v;
      std::memcpy(&v, static_cast<const uint8_t *>(in) + 4 * i, 4);
      // Narrowing wraps instead of saturating: 70000 becomes 4464.
      const auto low = static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF);
      std::memcpy(out + 2 * i, &low, 2);
    } else if (from == DT_I16 && to == DT_I32) {
      int16_t v;
      std::memcpy(&v, static_cast<const uint8_t *>(in) + 2 * i, 2);
      const int32_t wide = v;
      std::memcpy(out + 4 * i, &wide, 4);
    } else {
      return false; // other pairs stay a kernel
    }
  }
  return true;
}

bool EvaluateSqrt(const UopNode *node, const UopNode *operand, uint8_t *out) {
  // f32 only; other types stay a kernel.
  if (node->layout.type != DT_F32 || operand->layout.type != DT_F32 ||
      operand->ElementCount() != node->ElementCount())
    return false;
  const auto *in = static_cast<const float *>(operand->params.fixed.data);
  auto *result = reinterpret_cast<float *>(out);
  // A negative element yields NaN, which is stored as the folded value.
  for (uint64_t i = 0; i < node->ElementCount(); ++i)
    result[i] = std::sqrt(in[i]);
  return true;
}

bool EvaluateReverse(const UopNode *node, const UopNode *operand, uint8_t *out) {
  if (node->layout.type != DT_F32 || operand->layout.type != DT_F32 ||
      operand->ElementCount() != node->ElementCount())
    return false;
  // With a single dimension the height is 1, so only the width is reversed.
  FlipKernel(static_cast<const float *>(operand->params.fixed.data), reinterpret_cast<float *>(out),
             node->ElementCount(), LastExtent(node->layout, 2), LastExtent(node->layout, 1));
  return true;
}
