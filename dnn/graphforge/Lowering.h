//===- Lowering.h - Lowering of tensor records to micro-op nodes ----------===//
//
// LowerTensor turns the caller's ksxtenraTensor records, starting from one
// requested output, into UopNodes. Lowering is memoised per genKSXTENRAGraph
// call (one LoweringState for all outputs), so a record reached from several
// consumers or outputs becomes one node. Matrix products, LRNs and 2-D
// convolutions expand into small subgraphs; a convolution takes the tiled FFT
// form, the Winograd form, the 1x1 form or column expansion.
//
// Statuses: -30 for a record that cannot be lowered (none record, more than six
// dimensions, mixed operand types, unequal matrix-product batch extents, a
// convolution with a batch extent above 1, a transpose of more than four
// dimensions), -6 when memory runs out, else an operand's status unchanged.
// Every node created lives in the state's arena whatever the outcome.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_LOWERING_H
#define GRAPHFORGE_LOWERING_H

#include <cstdint>
#include <map>

#include "UopNode.h"

/// Per-call lowering state: the arena that owns the nodes and the memo map.
struct LoweringState {
  explicit LoweringState(UopArena &nodeArena);

  UopArena &arena;
  /// Record address to node, shared by all requested outputs of one call.
  std::map<const ksxtenraTensor *, UopNode *> memo;
  /// Whether 3x3 convolutions on 28x28, 56x56 and 112x112 inputs take the
  /// Winograd form: -1 (the default) reads the process-wide flag as each
  /// convolution is lowered; 0 or 1 decides it for this state alone.
  int wideWinograd = -1;
};

/// Lowers one record (see the file comment). nullptr on failure with the
/// status set; status may not be null.
UopNode *LowerTensor(const ksxtenraTensor *record, LoweringState &state, int *status);

/// While the record is a copy covering its operand exactly, moves to the
/// operand; the first record that is not such a view.
const ksxtenraTensor *ResolveIdentityView(const ksxtenraTensor *record);

/// Process-wide Winograd flag: set by any compile with buffer reuse on and
/// never cleared.
void SetWinogradFlag();
bool WinogradFlag();

/// Whether a convolution record takes the tiled FFT form.
bool IsFftConvolution(const ksxtenraTensor *convolution);
/// Whether column expansion pads the column count to a multiple of 32.
bool UseAlignedColumns(uint64_t positions, uint64_t columnLength);

struct ConvolutionSizes {
  uint64_t positions;
  uint64_t columnLength;
};
/// Output positions and column length of a column-expansion node.
ConvolutionSizes GetConvolutionSizes(const UopNode *convolution);
/// The first of the node's inputs that is a UOP_CONVOLUTION node, else nullptr.
UopNode *FindConvolutionInput(const UopNode *node);

/// Constant tables of the tiled FFT form (rows and columns share them).
struct FftTableSet {
  uint32_t tile;        ///< 7 or 11
  uint32_t imageSize;   ///< 13 or 27
  uint32_t tiles;       ///< tiles per row and per column
  const int32_t *startTable;      ///< tiles entries
  const int32_t *clampTable;      ///< tiles * tile entries
  const int32_t *firstIndexTable; ///< 11 entries for tile 11, else nullptr
  const int32_t *outIndexTable;   ///< tiles * tile entries
};
/// The table set for an input of the given last extent: 27 -> 11x11 tiles,
/// anything else -> 7x7 tiles.
const FftTableSet &FftTablesFor(uint64_t imageWidth);

#endif // GRAPHFORGE_LOWERING_H
