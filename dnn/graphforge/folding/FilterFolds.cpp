//===- FilterFolds.cpp - Folding the filter side of FFT and Winograd ------===//

#include <vector>

#include "folding/FoldingInternal.h"

// Returning false leaves `out` untouched, and the caller then keeps the node as a kernel. The
// operand must already be fixed, since its data is read without a check of its kind.
bool EvaluateFilterFft(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const FftParams &fft = node->params.fft;
  const uint32_t n = fft.tileH;
  if (fft.tileW != n || (n != 7 && n != 11) || node->layout.type != DT_CMPLX_F32 ||
      operand->layout.type != DT_F32 || node->layout.ndims < 2)
    return false;
  // count = the product of the node's extents after the first (K x C).
  uint64_t count = 1;
  // Extents of 25, 64 and 3 give 192 filters, so a 7x7 operand must hold 192 * 49 = 9408 values.
  for (int i = 1; i < node->layout.ndims; ++i)
    count *= node->layout.dims[i].size;
  // A real n x n plane with odd n has one real coefficient and conjugate pairs for the rest, so (n
  // * n + 1) / 2 are enough: 25 of 49, or 61 of 121.
  const uint64_t bins = n == 7 ? 25 : 61;
  if (node->layout.dims[0].size != bins || operand->ElementCount() != count * n * n)
    return false;
  const auto *filters = static_cast<const float *>(operand->params.fixed.data);
  auto *spectra = reinterpret_cast<float *>(out);
  if (n == 7)
    FftFilters7x7(filters, spectra, count);
  else
    FftFilters11x11(filters, spectra, count);
  return true;
}

bool EvaluateWinogradFilter(const UopNode *node, const UopNode *operand, uint8_t *out) {
  const TensorLayout &g = operand->layout;
  const int32_t type = g.type;
  if ((type != DT_F32 && type != DT_F16) || node->layout.type != type || g.ndims != 4 ||
      g.dims[2].size != 3 || g.dims[3].size != 3)
    return false;
  const uint64_t k = g.dims[0].size, c = g.dims[1].size;
  // Each 3x3 filter becomes 4x4 values: k = 64 and c = 3 read 1728 elements and write 3072. The
  // total is checked, not the node's individual extents.
  if (node->ElementCount() != 16 * k * c)
    return false;
  if (type == DT_F32) {
    WinogradFilterTransform(static_cast<const float *>(operand->params.fixed.data),
                            reinterpret_cast<float *>(out), k, c);
    return true;
  }
  // f16: through f32 and back.
  const auto *halves = static_cast<const uint16_t *>(operand->params.fixed.data);
  // The whole transform runs in f32, so results are rounded to half precision once, at the end.
  std::vector<float> filters(9 * k * c), transformed(16 * k * c);
  for (size_t i = 0; i < filters.size(); ++i)
    filters[i] = HalfToFloat(halves[i]);
  WinogradFilterTransform(filters.data(), transformed.data(), k, c);
  FloatsToHalves(transformed.data(), reinterpret_cast<uint16_t *>(out), transformed.size());
  return true;
}
