//===- LoweringInternal.h - Helpers shared by the lowering sources --------===//
#ifndef GRAPHFORGE_LOWERINGINTERNAL_H
#define GRAPHFORGE_LOWERINGINTERNAL_H

#include "lowering/Lowering.h"

/// LowerTensor of the operand after ResolveIdentityView.
UopNode *LowerOperand(const ksxtenraTensor *operand, LoweringState &state, int *status);

/// A node of the given kind from the state's arena; -6 into status on failure.
UopNode *NewLoweredNode(LoweringState &state, UopKind kind, int *status);

/// Checks a record against its operands by its kind's rule: 0 when it can be
/// lowered safely, -30 (CL_INVALID_VALUE) for a shape or parameter that breaks
/// the rule, -59 (CL_INVALID_OPERATION) for one beyond the kernels' 32-bit
/// indices. Nothing is made for a record that fails.
int RecordStatus(const ksxtenraTensor *record);
/// RecordStatus(record) == 0.
bool IsLowerable(const ksxtenraTensor *record);

/// How a record's zero extents decide its result (ZeroExtents.cpp): not at all
/// (its kind's lowering), an empty result, zeros, or one part of a join whose
/// other part is empty.
enum class ExtentForm { Computed, Empty, Zeros, FirstPart, SecondPart };
/// The form of a record that RecordStatus accepted.
ExtentForm ClassifyExtents(const ksxtenraTensor *record);
/// Lowers a record of a form other than Computed; its operands are lowered.
UopNode *LowerExtentForm(const ksxtenraTensor *record, ExtentForm form, LoweringState &state,
                         int *status);

/// The four convolution forms.
UopNode *LowerConvolution(const ksxtenraTensor *record, LoweringState &state, int *status);

#endif // GRAPHFORGE_LOWERINGINTERNAL_H
