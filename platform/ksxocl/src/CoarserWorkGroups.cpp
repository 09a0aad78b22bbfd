#include "CoarserWorkGroups.h"

#include <algorithm>

namespace ksxocl {
namespace {

// Past this many work-items a group saves no more on the runtime's cost per group (the
// runtime's own choice for large launches is as large).
constexpr size_t kTargetGroupItems = 4096;
// Groups per compute unit that keep the units evenly busy.
constexpr size_t kGroupsPerUnit = 4;

}  // namespace

bool coarserWorkGroups(unsigned dims, const size_t *global, const size_t *local,
                       const WorkGroupLimits &limits, size_t *coarser) {
  size_t items = 1, groups = 1;
  for (unsigned d = 0; d < dims; ++d) {
    coarser[d] = local[d];
    items *= local[d];
    groups *= (global[d] + local[d] - 1) / local[d];
  }
  const size_t maxItems = std::min(kTargetGroupItems, limits.kernelItems);
  const size_t minGroups = std::min(groups, kGroupsPerUnit * limits.computeUnits);
  bool grown = false;
  for (unsigned d = 0; d < dims && items < maxItems; ++d) {
    size_t whole = global[d] / local[d];
    size_t remainder = global[d] % local[d] != 0 ? 1 : 0;
    size_t others = groups / (whole + remainder);
    // The largest factor of the whole groups in this dimension that fits.
    size_t bound = std::min({whole, maxItems / items, limits.dimensionItems[d] / local[d]});
    for (size_t factor = bound; factor > 1; --factor) {
      size_t after = others * (whole / factor + remainder);
      if (whole % factor != 0 || after < minGroups)
        continue;
      coarser[d] = local[d] * factor;
      items *= factor;
      groups = after;
      grown = true;
      break;
    }
  }
  return grown;
}

}  // namespace ksxocl
