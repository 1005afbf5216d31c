// The stable merge sort on comparisons that are not strict weak orders: every item comes out exactly
// once, and on a proper order it is std::stable_sort's result.
#include "types/merge_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::types {
namespace {

struct Item {
  double x0 = 0;
  double y1 = 0;
  size_t id = 0;
};

// Tops within 4.0 count as one line, ordered left to right; otherwise the higher top first. Not
// transitive: a chain of tops 3.0 apart is one line link by link but not end to end.
bool banded_before(const Item& a, const Item& b) {
  if (std::fabs(a.y1 - b.y1) > 4.0) return a.y1 > b.y1;
  return a.x0 < b.x0;
}

void expect_each_id_once(const std::vector<Item>& items, size_t n) {
  std::vector<int> seen(n, 0);
  for (const Item& it : items) ++seen.at(it.id);
  for (size_t k = 0; k < n; ++k) EXPECT_EQ(seen[k], 1) << "item " << k;
}

TEST(MergeSortTest, ChainOfCloseTopsKeepsEveryItemOnce) {
  // y1 = 700, 703, 706, ... with left edges rising: every neighbour pair is one line, the ends are not.
  constexpr size_t kN = 400;
  std::vector<Item> items;
  for (size_t k = 0; k < kN; ++k) items.push_back({static_cast<double>(k), 700.0 + 3.0 * static_cast<double>(k), k});
  std::mt19937 shuffle_rng(7);
  std::shuffle(items.begin(), items.end(), shuffle_rng);
  stable_merge_sort(items, banded_before);
  ASSERT_EQ(items.size(), kN);
  expect_each_id_once(items, kN);
}

TEST(MergeSortTest, NotANumberTopsAndLeftsKeepEveryItemOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Item> items;
  for (size_t k = 0; k < 300; ++k) {
    items.push_back({k % 3 == 0 ? nan : static_cast<double>(k % 17), k % 5 == 0 ? nan : 700.0 + 2.0 * (k % 11), k});
  }
  stable_merge_sort(items, banded_before);
  expect_each_id_once(items, 300);
}

TEST(MergeSortTest, RandomComparisonKeepsEveryItemOnce) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const size_t n = 1 + rng() % 500;
    std::vector<Item> items;
    for (size_t k = 0; k < n; ++k) items.push_back({0, 0, k});
    stable_merge_sort(items, [&](const Item&, const Item&) { return (rng() & 1) != 0; });
    ASSERT_EQ(items.size(), n);
    expect_each_id_once(items, n);
  }
}

TEST(MergeSortTest, StableOnAProperOrder) {
  std::mt19937 rng(3);
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 64u, 1000u}) {
    std::vector<Item> items;
    for (size_t k = 0; k < n; ++k) items.push_back({static_cast<double>(rng() % 5), 0, k});
    std::vector<Item> want = items;
    const auto by_x0 = [](const Item& a, const Item& b) { return a.x0 < b.x0; };
    std::stable_sort(want.begin(), want.end(), by_x0);
    stable_merge_sort(items, by_x0);
    ASSERT_EQ(items.size(), want.size());
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(items[k].id, want[k].id) << "n " << n << " at " << k;
  }
}

}  // namespace
}  // namespace velmora::types
