// The microsecond sleep between frames, blended over a rotation from "-us" and "-us2": where
// one of them has full weight the sleep is exactly that value, for every 32-bit count the
// options accept, and a blend never leaves the range of the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qtt_writers.h"

namespace {

TEST(QttFrameSleep, FullWeightSleepsTheGivenValueAndBlendsStayBetween)
{
  const struct {
    uint32_t us, us2;
  } cases[] = {
      {0, 0}, {100, 0}, {0, 100}, {4294967167u, 0}, {4294967168u, 100}, {0, 4294967168u},
      {4294967295u, 0}, {1, 4294967295u}, {4294967295u, 4294967295u}, {16777217u, 16777216u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "us " << c.us << ", us2 " << c.us2);
    EXPECT_EQ(qtt_BlendSleepUs(c.us, c.us2, 1.0f), c.us);
    EXPECT_EQ(qtt_BlendSleepUs(c.us, c.us2, 0.0f), c.us2);
    const uint32_t lo = std::min(c.us, c.us2), hi = std::max(c.us, c.us2);
    for (float t : {0.25f, 0.5f, 0.99f}) {
      const uint32_t us = qtt_BlendSleepUs(c.us, c.us2, t);
      EXPECT_GE(us, lo) << t;
      EXPECT_LE(us, hi) << t;
      // The host reference in long double, rounded to nearest.
      const long double exact = (long double)c.us2 * (1.0L - t) + (long double)c.us * t;
      EXPECT_LE(std::fabs((long double)us - exact), 0.5L + 1e-9L * exact) << t;
    }
  }
}

}  // namespace
