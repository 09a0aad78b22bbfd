//===- WinogradTransform.cpp - F(2x2, 3x3) filter transform ---------------===//
//
// U = G g G^T with G = [[1, 0, 0], [1/2, 1/2, 1/2], [1/2, -1/2, 1/2], [0, 0, 1]]
// for each 3x3 filter g of a [K, C, 3, 3] tensor, written as [16, K, C]:
// U[i][j] goes to (i + 4 j) * K * C + k * C + c.
//
//===----------------------------------------------------------------------===//

#include <cmath>

#include "folding/Folding.h"

namespace {
/// G applied to three values: the four transformed values.
void TransformTriple(float g0, float g1, float g2, float out[4]) {
  const float outer = g0 + g2;
  out[0] = g0;
  out[1] = (outer + g1) * 0.5f;
  out[2] = (outer - g1) * 0.5f;
  out[3] = g2;
}
} // namespace

void WinogradFilterTransform(const float *filters, float *out, uint64_t k, uint64_t c) {
  const uint64_t planes = k * c;
  for (uint64_t kk = 0; kk < k; ++kk) {
    for (uint64_t cc = 0; cc < c; ++cc) {
      const float *g = filters + (kk * c + cc) * 9;
      // Columns first: t = G g (4 x 3), then rows: U = t G^T (4 x 4).
      float t[4][3];
      for (int col = 0; col < 3; ++col) {
        float column[4];
        TransformTriple(g[col], g[3 + col], g[6 + col], column);
        for (int i = 0; i < 4; ++i)
          t[i][col] = column[i];
      }
      for (int i = 0; i < 4; ++i) {
        float row[4];
        TransformTriple(t[i][0], t[i][1], t[i][2], row);
        for (int j = 0; j < 4; ++j)
          out[(i + 4 * j) * planes + kk * c + cc] = row[j];
      }
    }
  }
}
