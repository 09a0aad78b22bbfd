// How a launch whose global size is not a multiple of its work-group size is run as
// uniform launches: per dimension the part covered by whole work-groups and the
// remainder, which is one work-group of the remainder's size, and every combination of
// those parts across the dimensions (at most 8 pieces).
#pragma once

#include <cstddef>
#include <vector>

namespace ksxocl {

struct LaunchPiece {
  size_t offset[3] = {0, 0, 0};
  size_t global[3] = {1, 1, 1};
  size_t local[3] = {1, 1, 1};
};

// True when some dimension's global size is not a multiple of its work-group size.
bool isNonUniform(unsigned dims, const size_t *global, const size_t *local);

// The pieces of a launch with `dims` dimensions (1 to 3), global and local sizes above
// zero, starting at `offset` (null: 0).
std::vector<LaunchPiece> splitLaunch(unsigned dims, const size_t *offset,
                                     const size_t *global, const size_t *local);

}  // namespace ksxocl
