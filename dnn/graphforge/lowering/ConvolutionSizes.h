//===- ConvolutionSizes.h - Sizes and choices of the convolution forms ----===//
#ifndef GRAPHFORGE_CONVOLUTIONSIZES_H
#define GRAPHFORGE_CONVOLUTIONSIZES_H

#include <cstdint>

#include "ksxtenra.h"

struct UopNode;

/// Process-wide Winograd flag: set by any compile with buffer reuse on and
/// never cleared.
void SetWinogradFlag();
bool WinogradFlag();

/// Whether a convolution record takes the tiled FFT form.
bool IsFftConvolution(const ksxtenraTensor *convolution);
/// Whether column expansion pads the column count to a multiple of 32.
bool UseAlignedColumns(uint64_t positions, uint64_t columnLength);
/// The same for data of a ksxtenraDataType: half-precision data takes the padded
/// form whenever its positions are not whole blocks of 32. Lowering, the expansion
/// kernel and the product's store all decide by this one rule.
bool TakesAlignedColumns(int32_t type, uint64_t positions, uint64_t columnLength);

struct ConvolutionSizes {
  uint64_t positions;
  uint64_t columnLength;
};
/// Output positions and column length of a column-expansion node.
ConvolutionSizes GetConvolutionSizes(const UopNode *convolution);
/// The first of the node's inputs that is a UOP_CONVOLUTION node, else nullptr.
UopNode *FindConvolutionInput(const UopNode *node);

#endif // GRAPHFORGE_CONVOLUTIONSIZES_H
