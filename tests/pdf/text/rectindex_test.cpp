// RectYIndex: band queries over hand-picked rectangles, the split between
// indexed and unindexed rectangles, a differential run against a linear
// scan, and the autofix pass's box-under-bar test.
#include "pdf/text/rectindex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::pdf::rectindex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RectYIndex, EmptyIndexReturnsNothingForAnyBand) {
  RectYIndex idx(std::vector<Rect>{});
  EXPECT_THAT(idx.band_candidates(0, 100), IsEmpty());
  EXPECT_THAT(idx.band_candidates(kNaN, 1), IsEmpty());
  EXPECT_THAT(idx.band_candidates(-kInf, kInf), IsEmpty());
  EXPECT_EQ(idx.max_height(), 0);
}

struct BandCase {
  double a;
  double b;
  std::vector<size_t> want;
};

TEST(RectYIndex, BandQueriesOverThreeRowsIncludeTouchingEdges) {
  // A (0,10)-(5,20), B (0,30)-(5,40), C (0,50)-(5,60).
  RectYIndex idx(std::vector<Rect>{{0, 10, 5, 20}, {0, 30, 5, 40}, {0, 50, 5, 60}});
  const std::vector<BandCase> cases = {
      {20, 29, {0}},                        // touches A's top edge
      {29, 31, {1}},         {21, 29, {}},  // the gap between A and B
      {60, 10, {0, 1, 2}},                  // reversed band
      {40, 40, {1}},                        // zero-height band on B's top edge
      {50, 50, {2}},                        // on C's bottom edge
      {-kInf, 9.99, {}},     {60.01, kInf, {}}, {-kInf, kInf, {0, 1, 2}},
      {kNaN, 15, {0, 1, 2}},  // a NaN end returns everything
      {15, kNaN, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(idx.band_candidates(c.a, c.b), ElementsAreArray(c.want))
        << "band " << c.a << ", " << c.b;
  }
}

TEST(RectYIndex, UnindexableRectanglesComeBackFromEveryBand) {
  const std::vector<Rect> rects = {
      {0, 10, 5, 20},     // 0: indexed
      {kNaN, 10, 5, 20},  // 1: NaN x
      {0, 10, 5, kInf},   // 2: infinite top
      {0, 500, 5, 490},   // 3: inverted
      {0, 12, 5, 18},     // 4: indexed
      {0, -kInf, 5, 20},  // 5: infinite bottom
  };
  RectYIndex idx(rects);
  EXPECT_THAT(idx.unindexed(), ElementsAre(1, 2, 3, 5));
  EXPECT_THAT(idx.by_y0(), ElementsAre(0, 4));
  EXPECT_EQ(idx.max_height(), 10);
  EXPECT_THAT(idx.band_candidates(1000, 2000), ElementsAre(1, 2, 3, 5));
  EXPECT_THAT(idx.band_candidates(15, 15), ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_THAT(idx.band_candidates(kNaN, kNaN), ElementsAre(0, 1, 2, 3, 4, 5));
}

struct SplitCase {
  const char* what;
  std::vector<Rect> rects;
  std::vector<size_t> unindexed;
  double max_height;
};

// Rectangles of the given heights stacked at x = 0, each starting at y = 0.
std::vector<Rect> heights(std::initializer_list<double> hs) {
  std::vector<Rect> out;
  for (double h : hs) out.push_back({0, 0, 1, h});
  return out;
}

TEST(RectYIndex, TallRectanglesAreSplitOffByTheMedianHeight) {
  std::vector<SplitCase> cases = {
      {"nine of 10 and one of 500: 500 > 8 * 10",
       heights({10, 10, 10, 10, 10, 10, 10, 10, 10, 500}),
       {9},
       10},
      {"exactly 8 times the median stays indexed", heights({10, 10, 80}), {}, 80},
      {"the upper median of an even count (20, not 1): 100 <= 160",
       heights({1, 100, 1, 20}),
       {},
       100},
      {"tiny boxes: the threshold is at least 1", heights({0.05, 0.1}), {}, 0.1},
      {"tiny boxes: above 1 is tall", heights({0.05, 0.1, 0.1, 1.5}), {3}, 0.1},
  };
  // Inverted rectangles count towards the median by their absolute height
  // but are themselves unindexed: the median here is 100, so 500 is indexed.
  cases.push_back({"inverted heights feed the median",
                   {{0, 0, 1, 1}, {0, 100, 1, 0}, {0, 100, 1, 0}, {0, 0, 1, 500}},
                   {1, 2},
                   500});
  // Non-finite rectangles do not: the median stays 1.
  cases.push_back({"non-finite rectangles are left out of the median",
                   {{0, 0, 1, 1}, {kNaN, 0, 1, 900}, {kNaN, 0, 1, 900}, {0, 0, 1, 1}, {0, 0, 1, 9}},
                   {1, 2, 4},
                   1});
  for (const auto& c : cases) {
    RectYIndex idx(c.rects);
    EXPECT_THAT(idx.unindexed(), ElementsAreArray(c.unindexed)) << c.what;
    EXPECT_EQ(idx.max_height(), c.max_height) << c.what;
  }
}

TEST(RectYIndex, TallRectangleIsReturnedFarFromItsOwnRows) {
  std::vector<Rect> rects;
  for (int i = 0; i < 9; ++i) rects.push_back({0, 100.0 * i, 5, 100.0 * i + 10});
  rects.push_back({0, 0, 600, 500});  // page-high bar
  RectYIndex idx(rects);
  EXPECT_THAT(idx.band_candidates(701, 705), ElementsAre(7, 9));
  EXPECT_THAT(idx.band_candidates(10000, 10001), ElementsAre(9));
}

TEST(RectYIndex, SortedByLowerEdgeWithTiesInIndexOrder) {
  RectYIndex idx(std::vector<Rect>{
      {0, 5, 1, 6}, {0, 0.0, 1, 1}, {0, -0.0, 1, 1}, {0, 5, 1, 7}, {0, -3, 1, -2}});
  EXPECT_THAT(idx.by_y0(), ElementsAre(4, 2, 1, 0, 3));  // -0 sorts before +0
  EXPECT_THAT(idx.y0s(), ElementsAre(-3, 0, 0, 5, 5));
  EXPECT_THAT(idx.band_candidates(0, 0), ElementsAre(1, 2));
}

TEST(RectYIndex, HeightsThatOverflowToInfinityKeepQueriesComplete) {
  // Finite edges 2e308 apart: the height is +inf, the median is +inf, so
  // every rectangle is indexed and max_height is infinite. The window must
  // then start at the first entry, even for lo = +inf (inf - inf is NaN).
  RectYIndex idx(std::vector<Rect>{{0, -1e308, 1, 1e308}, {0, 0, 1, 1}, {0, -1e308, 1, 1e308}});
  ASSERT_THAT(idx.unindexed(), IsEmpty());
  EXPECT_EQ(idx.max_height(), kInf);
  EXPECT_THAT(idx.band_candidates(5, 5), ElementsAre(0, 2));
  EXPECT_THAT(idx.band_candidates(0.5, 0.5), ElementsAre(0, 1, 2));
  EXPECT_THAT(idx.band_candidates(kInf, kInf), IsEmpty());
  EXPECT_THAT(idx.band_candidates(-kInf, -kInf), IsEmpty());
  EXPECT_THAT(idx.band_candidates(-kInf, kInf), ElementsAre(0, 1, 2));
}

// Independent oracle: a linear scan with the documented contract.
std::vector<size_t> linear(const RectYIndex& idx, double a, double b) {
  std::vector<size_t> out;
  const auto& un = idx.unindexed();
  const double lo = std::min(a, b), hi = std::max(a, b);
  for (size_t i = 0; i < idx.rects().size(); ++i) {
    const Rect& r = idx.rects()[i];
    const bool unindexed = std::find(un.begin(), un.end(), i) != un.end();
    if (unindexed || std::isnan(a) || std::isnan(b) || (r.y0 <= hi && r.y1 >= lo)) out.push_back(i);
  }
  return out;
}

TEST(RectYIndex, AgreesWithLinearScanOnRandomPages) {
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> pos(-50, 800);
  std::uniform_real_distribution<double> height(0, 30);
  std::uniform_int_distribution<int> odd(0, 40);
  for (int page = 0; page < 50; ++page) {
    std::vector<Rect> rects;
    const int n = page % 25;  // includes the empty page and small pages
    for (int i = 0; i < n; ++i) {
      double y0 = std::round(pos(rng));  // whole numbers give many ties
      double h = odd(rng) == 0 ? 700 : std::round(height(rng));
      Rect r{pos(rng), y0, pos(rng), y0 + h};
      if (odd(rng) == 1) std::swap(r.y0, r.y1);
      if (odd(rng) == 2) r.x1 = kNaN;
      rects.push_back(r);
    }
    RectYIndex idx(rects);
    for (int q = 0; q < 40; ++q) {
      double a = std::round(pos(rng)), b = a + std::round(height(rng));
      if (q % 2 == 1) std::swap(a, b);
      if (q == 39) a = kNaN;
      ASSERT_EQ(idx.band_candidates(a, b), linear(idx, a, b))
          << "page " << page << " band " << a << ", " << b;
    }
  }
}

struct BoxCase {
  const char* what;
  BoxF box;
  bool under;
};

TEST(BoxUnderBar, BoxMustOverlapAndLieWithinTheGrownBar) {
  // Bar 0 (100,100)-(200,120); bar 1 is page-high and so unindexed once
  // enough ordinary bars set the median.
  std::vector<Rect> bars = {{100, 100, 200, 120}};
  for (int i = 0; i < 5; ++i) bars.push_back({0, 300.0 + 30 * i, 10, 320.0 + 30 * i});
  bars.push_back({400, 0, 500, 792});
  RectYIndex idx(bars);
  ASSERT_THAT(idx.unindexed(), ElementsAre(6));
  const std::vector<BoxCase> cases = {
      {"inside", {110, 105, 190, 115}, true},
      {"0.5 larger on every side", {99.5f, 99.5f, 200.5f, 120.5f}, true},
      {"1.5 larger on every side", {98.5f, 98.5f, 201.5f, 121.5f}, true},
      {"2 larger on the left", {98, 105, 190, 115}, false},
      {"2 larger at the top", {110, 105, 190, 122}, false},
      {"touches the bar's right edge only", {200, 105, 201, 115}, false},
      {"touches the bar's top edge only", {110, 120, 190, 121}, false},
      {"far from every bar", {600, 600, 610, 610}, false},
      {"under the unindexed tall bar", {410, 700, 420, 710}, true},
      {"NaN x", {std::nanf(""), 105, 190, 115}, false},
      {"NaN y, inside by x: every indexed bar is tried, none contains it",
       {110, std::nanf(""), 190, 115},
       false},
      {"inverted box within the bar", {110, 115, 190, 105}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(box_under_bar(idx, c.box), c.under) << c.what;
}

TEST(BoxUnderBar, NoBarsDropEveryBox) {
  RectYIndex idx(std::vector<Rect>{});
  EXPECT_FALSE(box_under_bar(idx, {0, 0, 1, 1}));
}

}  // namespace
}  // namespace velmora::pdf::rectindex
