/*
 * Each dimension is cut into spans on its own, and crossing the spans of the three dimensions
 * gives one uniform piece per combination.
 */
#include "NonUniformLaunch.h"

namespace ksxocl {

bool isNonUniform(unsigned dims, const size_t *global, const size_t *local) {
  // With either array null there is nothing to divide, so the launch counts as uniform.
  if (!global || !local)
    return false;
  for (unsigned d = 0; d < dims; ++d)
    if (local[d] != 0 && global[d] % local[d] != 0)
      return true;
  return false;
}

std::vector<LaunchPiece> splitLaunch(unsigned dims, const size_t *offset,
                                     const size_t *global, const size_t *local) {
  // Per dimension, up to two spans: {start, length, work-group size}.
  struct Span {
    size_t start, length, group;
  };
  std::vector<Span> spans[3];
  for (unsigned d = 0; d < 3; ++d) {
    if (d >= dims) {
      // An unused dimension gets one span of length 1, so the nested loops below still run once
      // for it.
      spans[d].push_back({0, 1, 1});
      continue;
    }
    size_t base = offset ? offset[d] : 0;
    // Global 10 and local 4 from base 0 give whole 8 and the spans {0, 8, 4} and {8, 2, 2}; global
    // 3 gives whole 0 and only {0, 3, 3}.
    size_t whole = global[d] / local[d] * local[d];
    if (whole > 0)
      spans[d].push_back({base, whole, local[d]});
    if (whole < global[d])
      spans[d].push_back({base + whole, global[d] - whole, global[d] - whole});
  }
  std::vector<LaunchPiece> pieces;
  for (const Span &z : spans[2])
    for (const Span &y : spans[1])
      for (const Span &x : spans[0]) {
        LaunchPiece piece;
        const Span *parts[3] = {&x, &y, &z};
        for (unsigned d = 0; d < 3; ++d) {
          piece.offset[d] = parts[d]->start;
          piece.global[d] = parts[d]->length;
          piece.local[d] = parts[d]->group;
        }
        pieces.push_back(piece);
      }
  return pieces;
}

}  // namespace ksxocl
