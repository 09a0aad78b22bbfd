// The pieces a non-uniform launch is run as.
#include "NonUniformLaunch.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

using ksxocl::LaunchPiece;

namespace {

// Checks, on the host and with no OpenCL device, how a launch is judged uniform and how a
// non-uniform one is cut into pieces. The first test covers the judgement alone. The second hands
// launches to splitLaunch and works out again, for each work-item, which group size its piece must
// carry.
TEST(LaunchSplitTest, UniformityIsJudgedPerDimension) {
  size_t global[3] = {64, 40, 3}, local[3] = {32, 8, 1}, ragged[3] = {64, 7, 1};
  EXPECT_FALSE(ksxocl::isNonUniform(3, global, local));
  EXPECT_TRUE(ksxocl::isNonUniform(3, global, ragged));
  EXPECT_FALSE(ksxocl::isNonUniform(1, global, ragged));  // only dimension 0 counts
  EXPECT_FALSE(ksxocl::isNonUniform(3, global, nullptr));  // the runtime chooses
}

// Every work-item of the launch lies in exactly one piece, every piece is uniform, and
// each work-item's group has the size OpenCL 2.0 gives that group.
TEST(LaunchSplitTest, PiecesTileTheLaunchWithOpenCL20Groups) {
  struct Case {
    unsigned dims;
    size_t offset[3], global[3], local[3];
    // A dimension with both whole groups and a remainder doubles the count: 37 = 4*8 + 5 and 5 =
    // 2*2 + 1 give 2*2 = 4 pieces.
    size_t pieces;
  } cases[] = {
      {1, {0, 0, 0}, {1000, 1, 1}, {32, 1, 1}, 2},
      {1, {5, 0, 0}, {20, 1, 1}, {32, 1, 1}, 1},  // smaller than one group
      {2, {3, 1, 0}, {37, 5, 1}, {8, 2, 1}, 4},
      {3, {0, 0, 0}, {7, 9, 40}, {2, 4, 32}, 8},
      {3, {0, 0, 0}, {3, 3, 40}, {1, 1, 32}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.dims << "-D " << c.global[0] << "x" << c.global[1]
                                    << "x" << c.global[2]);
    std::vector<LaunchPiece> pieces = ksxocl::splitLaunch(c.dims, c.offset, c.global, c.local);
    EXPECT_EQ(pieces.size(), c.pieces);
    std::map<std::tuple<size_t, size_t, size_t>, int> seen;
    for (const LaunchPiece &p : pieces)
      for (unsigned d = 0; d < 3; ++d) {
        // Has to come before the remainder below, which would otherwise divide by zero.
        ASSERT_GT(p.local[d], 0u);
        ASSERT_EQ(p.global[d] % p.local[d], 0u);
      }
    for (const LaunchPiece &p : pieces)
      for (size_t z = 0; z < p.global[2]; ++z)
        for (size_t y = 0; y < p.global[1]; ++y)
          for (size_t x = 0; x < p.global[0]; ++x) {
            size_t at[3] = {p.offset[0] + x, p.offset[1] + y, p.offset[2] + z};
            ++seen[{at[0], at[1], at[2]}];
            for (unsigned d = 0; d < c.dims; ++d) {
              size_t position = at[d] - c.offset[d];
              size_t start = position / c.local[d] * c.local[d];
              // With global 1000 and local 32, position 995 is in the group starting at 992, so
              // min(32, 1000 - 992) = 8 is expected.
              size_t expected = std::min(c.local[d], c.global[d] - start);
              ASSERT_EQ(p.local[d], expected) << "dimension " << d;
            }
          }
    size_t items = c.global[0] * c.global[1] * c.global[2];
    // A shortfall here means an id was never covered; an id covered twice shows as a count above
    // one below.
    EXPECT_EQ(seen.size(), items);
    for (const auto &[position, count] : seen)
      ASSERT_EQ(count, 1);
  }
}

}  // namespace
