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
// convolution whose batch extent is above 1), -6 when memory runs out, else an
// operand's status unchanged.
// Every node created lives in the state's arena whatever the outcome.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_LOWERING_H
#define GRAPHFORGE_LOWERING_H

#include <cstdint>
#include <map>

#include "model/UopNode.h"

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

#endif // GRAPHFORGE_LOWERING_H
