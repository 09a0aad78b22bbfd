//===- LoweringInternal.h - Helpers shared by the lowering sources --------===//
#ifndef GRAPHFORGE_LOWERINGINTERNAL_H
#define GRAPHFORGE_LOWERINGINTERNAL_H

#include "lowering/Lowering.h"

/// LowerTensor of the operand after ResolveIdentityView.
UopNode *LowerOperand(const ksxtenraTensor *operand, LoweringState &state, int *status);

/// A node of the given kind from the state's arena; -6 into status on failure.
UopNode *NewLoweredNode(LoweringState &state, UopKind kind, int *status);

/// Whether a record's shape, operands and types can be lowered safely; a
/// record that fails is rejected with -30 before any node is made for it.
bool IsLowerable(const ksxtenraTensor *record);

/// The four convolution forms.
UopNode *LowerConvolution(const ksxtenraTensor *record, LoweringState &state, int *status);

#endif // GRAPHFORGE_LOWERINGINTERNAL_H
