//===- Folding.h - Host evaluation of constant subgraphs ------------------===//
//
// Right after lowering the driver runs FoldConstants on each requested output's
// node graph. A node whose operand is constant (UOP_FIXED) and whose kind has a
// host evaluation is computed here and turned into a UOP_FIXED node in place
// (same node, same layout) owning the result; its inputs are cleared. Operands
// are not freed: the arena keeps them until the end of the compile, so another
// reader of the same operand stays valid.
//
// This prepares the filter side of the FFT and Winograd convolution forms:
// zero padding, circular reversal and the 2-D DFT of the filters into the
// shared frequency-domain layout, and the Winograd filter transform.
//
//===----------------------------------------------------------------------===//
#ifndef GRAPHFORGE_FOLDING_H
#define GRAPHFORGE_FOLDING_H

#include <cstddef>
#include <cstdint>
#include <set>

#include "model/UopNode.h"

/// Folds the graph under root with a fresh visited set. Whether root is now a
/// constant; the driver ignores the result.
bool FoldConstants(UopNode *root);

/// Folds one node (visited nodes are skipped). Whether it is now a constant.
bool FoldNode(UopNode *node, std::set<const UopNode *> &visited);

//===----------------------------------------------------------------------===//
// Host kernels (exposed for tests)
//===----------------------------------------------------------------------===//

/// Circular reversal of every H x W plane of the last two dimensions of f32
/// data: out[i][j] = in[(H - i) mod H][(W - j) mod W]. count = element count.
void FlipKernel(const float *in, float *out, uint64_t count, uint64_t height, uint64_t width);

/// 7-point real DFT in place on data[start + k * stride], k = 0..6, into the
/// half-complex order Re X0, Re X1, Re X2, Re X3, Im X3, Im X2, Im X1.
void Dft7Butterfly(float *data, unsigned start, unsigned stride);
/// 11-point real DFT in place on eleven elements, into Re X0..Re X5, Im X5..Im X1.
void Dft11Butterfly(float *x[11]);

/// DFT of count 7x7 f32 filters (49 values each) into 25 interleaved complex
/// bins per filter; bin B of filter f at complex position B * count + f.
void FftFilters7x7(const float *filters, float *out, uint64_t count);
/// DFT of count 11x11 f32 filters into 61 bins per filter, same placement.
void FftFilters11x11(const float *filters, float *out, uint64_t count);

/// F(2x2, 3x3) filter transform of a [K, C, 3, 3] f32 operand into [16, K, C]:
/// U = G g G^T, element (i, j) at (i + 4 j) * K * C + k * C + c.
void WinogradFilterTransform(const float *filters, float *out, uint64_t k, uint64_t c);

/// IEEE binary16 from binary32, round to nearest even; NaN keeps its sign and
/// becomes 0x7E00.
uint16_t FloatToHalf(float value);
/// FloatToHalf over an array.
void FloatsToHalves(const float *in, uint16_t *out, uint64_t count);
/// Exact value of a binary16.
float HalfToFloat(uint16_t half);

#endif // GRAPHFORGE_FOLDING_H
