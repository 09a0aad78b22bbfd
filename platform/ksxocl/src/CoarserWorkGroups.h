// Work-group sizes the stand-in chooses for a launch of a kernel that cannot tell its
// work-group shape (spir/WorkGroupShape.h). The runtime of this machine pays a fixed
// cost per work-group, so such a kernel runs in fewer, larger groups: the same
// work-items at the same global offset, in the same uniform pieces (NonUniformLaunch.h).
#pragma once

#include <cstddef>

namespace ksxocl {

struct WorkGroupLimits {
  size_t kernelItems = 1;            // work-items per group the kernel allows
  size_t dimensionItems[3] = {1, 1, 1};  // work-items per group in each dimension
  size_t computeUnits = 1;
};

// Writes to `coarser` (dims entries) per dimension a multiple of the caller's size
// `local` that divides the part of `global` covered by whole groups of `local`, so that
// the launch splits into exactly the pieces it would have split into, the remainder's
// groups unchanged. Dimension 0 grows first. Groups stay within `limits`, hold no more
// than a few thousand work-items, and enough of them stay for every compute unit to
// get several (no fewer than the caller's launch had, if that was fewer). Returns
// false, with `coarser` a copy of `local`, when nothing grows.
bool coarserWorkGroups(unsigned dims, const size_t *global, const size_t *local,
                       const WorkGroupLimits &limits, size_t *coarser);

}  // namespace ksxocl
