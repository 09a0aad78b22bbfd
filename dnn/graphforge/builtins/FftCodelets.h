//===- FftCodelets.h - Straight-line DFT pieces of the tiled FFTs ----------===//
//
// The tiled FFT generators write their transforms from these codelets. Each
// appends unrolled IR at the builder's insertion point (inside a generated loop
// it becomes the loop's body) and works in place on float elements, which it
// receives as pointers to single elements (an element's Address()). Values a
// stage reads are all read before its first store.
//
// One transformed line of N = 7 or 11 reals is half-complex: position 0 holds
// X0, position k the real and position N - k the imaginary part of Xk,
// k = 1..(N-1)/2. The transforms are unnormalised: forward then inverse
// multiplies by N.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_FFTCODELETS_H
#define GRAPHFORGE_FFTCODELETS_H

#include <llvm/ADT/ArrayRef.h>

#include "ir/BuiltinBuilder.h"

/// An unnamed private array of `count` elements at the current insertion point
/// (the entry block), as a pointer to its first element.
ValueRef CreatePrivateArray(BuiltinBuilder &builder, llvm::Type *element, unsigned count);

/// Clamps a loaded tile element without a branch: its bits ANDed with `mask`
/// (all ones keeps it, zero makes it +0.0).
void EmitMaskElement(BuiltinBuilder &builder, const ValueSource &element, const ValueSource &mask);

/// a, b := a + b, a - b.
void EmitButterfly2(const ValueSource &a, const ValueSource &b);

/// In-place forward 7-point real DFT of base[start + n * stride], n = 0..6.
void EmitDft7(const ValueSource &base, const ValueSource &start, unsigned stride);
/// Its inverse, from the half-complex layout.
void EmitInverseDft7(const ValueSource &base, const ValueSource &start, unsigned stride);

/// In-place forward and inverse 11-point real DFT of the eleven elements.
void EmitDft11(llvm::ArrayRef<ValueRef> p);
void EmitInverseDft11(llvm::ArrayRef<ValueRef> p);

/// a, b, c, d := a - d, b + c, a + d, b - c.
void EmitMirrorQuad(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                    const ValueSource &d);
/// After row and column DFTs of a row-major 7x7 tile: the nine mirrored
/// quadruples, leaving each X(u, v), v = 1..3, real at 7u + v and imaginary at
/// 7u + 7 - v.
void EmitMirrorQuads7x7(const ValueSource &tile);

/// a := c - f; b := e + d.
void EmitCrossButterfly(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                        const ValueSource &d, const ValueSource &e, const ValueSource &f);
/// a := (c + g * e) * 0.5; b := (f + g * d) * 0.5, the elements c..f read as
/// each line runs.
void EmitHalfCombine(const ValueSource &a, const ValueSource &b, const ValueSource &c,
                     const ValueSource &d, const ValueSource &e, const ValueSource &f,
                     const ValueSource &g);

#endif // GRAPHFORGE_FFTCODELETS_H
