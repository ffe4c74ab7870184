// The choice of calls a sampled whole-run fault sweep fails.
#include "tests/faults/fault_points.h"

#include <algorithm>
#include <set>
#include <vector>

#include "gtest/gtest.h"

namespace {

// With the stride of 8, 20 calls give 1, 9 and 17, and the last call, 20, is added on its own.
TEST(FaultPoints, SampledKeepsTheEndsTheStrideAndBothSidesOfEachBoundary) {
  struct Case {
    int32_t calls;
    // Values outside 1..calls are dropped: of 12, 13, 0, 21 and 40 with 20 calls, only 12 and 13
    // stay.
    std::set<int32_t> near;
    bool full;
    bool sanitized;
    std::vector<int32_t> want;
  } cases[] = {
      {0, {}, false, false, {}},
      {1, {}, false, false, {1}},
      {5, {}, false, false, {1, 5}},
      {20, {}, false, false, {1, 9, 17, 20}},
      {20, {12, 13, 0, 21, 40}, false, false, {1, 9, 12, 13, 17, 20}},
      {5, {}, true, false, {1, 2, 3, 4, 5}},
      {5, {}, true, true, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fault_points(c.calls, c.near, c.full, c.sanitized), c.want) << c.calls;
  }
}

TEST(FaultPoints, UnderTheSanitizersAtMostAboutFortyBesidesTheBoundaries) {
  const std::vector<int32_t> many = fault_points(10000, {5000, 5001}, false, true);
  // The stride grows to 10000 / 40 + 1 = 251, which picks 40 calls from 1 to 9790; call 10000 and
  // the two near ones make 43, exactly this limit.
  EXPECT_LE(many.size(), static_cast<size_t>(kSanitizedPoints + 3));
  EXPECT_EQ(many.front(), 1);
  EXPECT_EQ(many.back(), 10000);
  EXPECT_NE(std::find(many.begin(), many.end(), 5001), many.end());
  // Few calls keep the normal stride.
  EXPECT_EQ(fault_points(20, {}, false, true), fault_points(20, {}, false, false));
}

TEST(FaultPoints, NearBoundariesTakesTheCallsOnBothSides) {
  const std::vector<std::set<int32_t>> near = near_boundaries({{3, 10, 7, 0, 0, 0, 2}});
  // Fatal on mismatch, because the checks below index by operation.
  ASSERT_EQ(near.size(), static_cast<size_t>(PLAT_OP_COUNT));
  EXPECT_EQ(near[PLAT_OP_WRITE], (std::set<int32_t>{7, 8}));
  EXPECT_EQ(near[PLAT_OP_SYNC], (std::set<int32_t>{2, 3}));
  // A count of 0 still yields 0 here, though calls are numbered from 1; fault_points filters it
  // out.
  EXPECT_EQ(near[PLAT_OP_SEEK], (std::set<int32_t>{0, 1}));
}

}  // namespace
