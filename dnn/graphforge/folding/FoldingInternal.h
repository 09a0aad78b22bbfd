//===- FoldingInternal.h - Host evaluations behind FoldNode ---------------===//
//
// Each evaluation reads the operand's constant data and writes the node's
// value into out (ByteSize bytes, zero-filled). It returns false, leaving the
// node to a kernel, for a shape or data type it does not handle.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_FOLDINGINTERNAL_H
#define GRAPHFORGE_FOLDINGINTERNAL_H

#include "folding/Folding.h"

bool EvaluatePad(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateBroadcast(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateTranspose(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateCast(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateSqrt(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateReverse(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateFilterFft(const UopNode *node, const UopNode *operand, uint8_t *out);
bool EvaluateWinogradFilter(const UopNode *node, const UopNode *operand, uint8_t *out);

#endif // GRAPHFORGE_FOLDINGINTERNAL_H
