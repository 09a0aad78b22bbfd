// The work-group sizes the stand-in chooses for kernels that cannot tell their groups.
#include "CoarserWorkGroups.h"
#include "NonUniformLaunch.h"

#include <gtest/gtest.h>

#include <vector>

using ksxocl::LaunchPiece;
using ksxocl::WorkGroupLimits;

namespace {

// A device of 8 compute units taking 4096 work-items per group in any dimension.
WorkGroupLimits limits(size_t kernelItems = 4096, size_t units = 8) {
  WorkGroupLimits l;
  l.kernelItems = kernelItems;
  l.dimensionItems[0] = l.dimensionItems[1] = l.dimensionItems[2] = 4096;
  l.computeUnits = units;
  return l;
}

// The chosen sizes, and the launch still runs as the same pieces: the same work-items
// at the same offsets, the remainder's groups unchanged, every piece uniform.
TEST(CoarserWorkGroupsTest, SameWorkItemsInFewerGroups) {
  struct Case {
    const char *what;
    unsigned dims;
    size_t offset[3], global[3], local[3];
    WorkGroupLimits limits;
    size_t chosen[3];
  } cases[] = {
      {"16 Mi in groups of 32", 1, {0}, {size_t(16) << 20}, {32}, limits(), {4096}},
      {"remainder kept", 1, {7}, {64 * 32 + 5}, {32}, limits(), {64}},
      {"kernel allows 256 items", 1, {0}, {size_t(1) << 20}, {32}, limits(256), {256}},
      {"largest factor of 840 whole groups", 1, {0}, {840 * 64}, {64}, limits(), {1536}},
      {"no fewer than 4 groups per compute unit", 1, {0}, {105 * 64}, {64}, limits(), {192}},
      {"prime number of whole groups: one group would idle the device", 1, {0},
       {31 * 32 + 8}, {32}, limits(), {32}},
      {"few groups stay few", 1, {0}, {16 * 32}, {32}, limits(), {32}},
      {"already large", 1, {0}, {size_t(1) << 20}, {4096}, limits(), {4096}},
      {"second dimension grows once the first is spent", 2, {3, 1}, {64, 4096}, {16, 1},
       limits(), {64, 64}},
      {"3-D groups of one", 3, {1, 2, 3}, {40, 30, 64}, {1, 1, 1}, limits(), {40, 30, 2}},
      {"dimension limit", 2, {0, 0}, {4096, 4096}, {1, 1},
       [] {
         WorkGroupLimits l = limits();
         l.dimensionItems[0] = 16;
         return l;
       }(),
       {16, 256}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    size_t coarser[3] = {0, 0, 0};
    bool grown = ksxocl::coarserWorkGroups(c.dims, c.global, c.local, c.limits, coarser);
    std::vector<size_t> chosen(coarser, coarser + c.dims), expected(c.chosen, c.chosen + c.dims);
    EXPECT_EQ(chosen, expected);
    EXPECT_EQ(grown, chosen != std::vector<size_t>(c.local, c.local + c.dims));

    std::vector<LaunchPiece> asked = ksxocl::splitLaunch(c.dims, c.offset, c.global, c.local);
    std::vector<LaunchPiece> run = ksxocl::splitLaunch(c.dims, c.offset, c.global, coarser);
    ASSERT_EQ(run.size(), asked.size());
    for (size_t p = 0; p < run.size(); ++p)
      for (unsigned d = 0; d < 3; ++d) {
        EXPECT_EQ(run[p].offset[d], asked[p].offset[d]);
        EXPECT_EQ(run[p].global[d], asked[p].global[d]);
        EXPECT_EQ(run[p].global[d] % run[p].local[d], 0u);
        EXPECT_EQ(run[p].local[d] % asked[p].local[d], 0u);
        if (asked[p].global[d] == asked[p].local[d]) {  // one group, a remainder's among them
          EXPECT_EQ(run[p].local[d], asked[p].local[d]);
        }
      }
  }
}

}  // namespace
