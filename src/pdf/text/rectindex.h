// RectYIndex: a prefilter over a page's axis-aligned rectangles that answers
// which of them may meet a horizontal band. Exact overlap tests (x extent,
// the y extent of unindexed rectangles) are left to each caller.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace velmora::pdf::rectindex {

// A rectangle in the caller's page units. y0 <= y1 is not required: an
// inverted or non-finite rectangle is kept and returned by every query.
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A box of 32-bit coordinates as the leak sweeps' autofix pass holds them.
struct BoxF {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

// Rectangles sorted by lower edge, plus the ones that cannot be indexed
// (non-finite, inverted, or far taller than the page's typical rectangle so
// that one page-high bar does not widen every query's window). Immutable
// after construction; any number of queries may share one index.
class RectYIndex {
 public:
  RectYIndex() = default;
  // Copies the rectangles; never fails, any numbers are accepted.
  explicit RectYIndex(std::span<const Rect> rects);

  // Indices of the rectangles that may meet y in [min(y_a, y_b),
  // max(y_a, y_b)], ascending and without repeats. Never leaves out an
  // indexed rectangle sharing at least one y with the band (edges count);
  // unindexed rectangles always come back, and a NaN end returns every index.
  [[nodiscard]] std::vector<size_t> band_candidates(double y_a, double y_b) const;

  // Calls f(index) for every indexed rectangle that band_candidates would
  // return for the band [lo, hi] (lo <= hi, neither NaN), in y0 order.
  // For callers that run the band query inline in their own filters.
  template <class F>
  void for_each_indexed_in_band(double lo, double hi, F&& f) const;

  [[nodiscard]] const std::vector<size_t>& by_y0() const { return by_y0_; }
  [[nodiscard]] const std::vector<double>& y0s() const { return y0s_; }
  [[nodiscard]] const std::vector<size_t>& unindexed() const { return unindexed_; }
  [[nodiscard]] const std::vector<Rect>& rects() const { return rects_; }
  // Largest y1 - y0 among indexed rectangles; 0 when none is indexed.
  [[nodiscard]] double max_height() const { return max_height_; }

 private:
  // Positions [start, end) of y0s_ whose rectangles may meet [lo, hi].
  [[nodiscard]] std::pair<size_t, size_t> window(double lo, double hi) const;

  std::vector<size_t> by_y0_;
  std::vector<double> y0s_;
  std::vector<size_t> unindexed_;
  std::vector<Rect> rects_;
  double max_height_ = 0;
};

template <class F>
void RectYIndex::for_each_indexed_in_band(double lo, double hi, F&& f) const {
  auto [start, end] = window(lo, hi);
  for (size_t pos = start; pos < end; ++pos) {
    size_t i = by_y0_[pos];
    if (rects_[i].y1 >= lo) f(i);
  }
}

// The autofix pass's test of one box against an index over painted bars:
// true when some bar overlaps the box with positive area and the box lies
// inside that bar grown by kBarSlack on every side. Unindexed bars are tried
// first, then every indexed bar when a box y is NaN, else the band
// candidates of [min(y0, y1), max(y0, y1)]. Never fails.
[[nodiscard]] bool box_under_bar(const RectYIndex& bars, const BoxF& box);

// The slack of box_under_bar, in page units: glyph boxes from text layout
// run a little past the bar painted over them.
inline constexpr double kBarSlack = 1.5;

}  // namespace velmora::pdf::rectindex
