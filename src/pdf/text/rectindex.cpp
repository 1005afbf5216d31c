// The index keeps the indexed rectangles sorted by y0 and remembers the
// tallest of them, so a band [lo, hi] only has to look at the rectangles
// whose y0 lies in [lo - max_height, hi]: any rectangle starting lower ends
// below lo. Rectangles that would break that bound (non-finite, inverted,
// much taller than the median) are set aside and returned by every query.
#include "pdf/text/rectindex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::pdf::rectindex {
namespace {

// A rectangle counts as tall, and is left out of the sorted list, above
// kTallFactor times the median height and above kTallFloor page units: a
// handful of large bars on a page of text lines then leaves the query window
// at about one line height, while pages of tiny boxes (hairlines, dots) still
// index boxes of up to one unit.
constexpr double kTallFactor = 8.0;
constexpr double kTallFloor = 1.0;

bool all_finite(const Rect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// A key whose integer order is the IEEE 754 total order of the double
// (-0 before +0); the values sorted here are never NaN, but the order
// stays total whatever comes in.
int64_t total_order_key(double v) {
  auto bits = std::bit_cast<int64_t>(v);
  return bits < 0 ? bits ^ std::numeric_limits<int64_t>::max() : bits;
}

double height_threshold(std::span<const Rect> rects) {
  std::vector<double> heights;
  for (const Rect& r : rects) {
    if (all_finite(r)) heights.push_back(std::fabs(r.y1 - r.y0));
  }
  if (heights.empty()) return std::numeric_limits<double>::infinity();
  // The upper median for an even count.
  auto mid = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), mid, heights.end(),
                   [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return std::max(kTallFactor * *mid, kTallFloor);
}

}  // namespace

RectYIndex::RectYIndex(std::span<const Rect> rects) : rects_(rects.begin(), rects.end()) {
  const double threshold = height_threshold(rects);
  for (size_t i = 0; i < rects_.size(); ++i) {
    const Rect& r = rects_[i];
    const double h = r.y1 - r.y0;
    if (all_finite(r) && r.y1 >= r.y0 && h <= threshold) {
      by_y0_.push_back(i);
      max_height_ = std::max(max_height_, h);
    } else {
      unindexed_.push_back(i);
    }
  }
  // Stable, so equal y0 stay in index order.
  std::stable_sort(by_y0_.begin(), by_y0_.end(), [this](size_t a, size_t b) {
    return total_order_key(rects_[a].y0) < total_order_key(rects_[b].y0);
  });
  y0s_.reserve(by_y0_.size());
  for (size_t i : by_y0_) y0s_.push_back(rects_[i].y0);
}

std::pair<size_t, size_t> RectYIndex::window(double lo, double hi) const {
  // lo - max_height is NaN only for lo = +inf with an infinite height; no
  // entry compares below NaN, so the window then starts at 0, which is safe.
  const double floor_y0 = lo - max_height_;
  auto start =
      std::partition_point(y0s_.begin(), y0s_.end(), [&](double y0) { return y0 < floor_y0; });
  auto end = std::partition_point(y0s_.begin(), y0s_.end(), [&](double y0) { return y0 <= hi; });
  if (end < start) end = start;
  return {static_cast<size_t>(start - y0s_.begin()), static_cast<size_t>(end - y0s_.begin())};
}

std::vector<size_t> RectYIndex::band_candidates(double y_a, double y_b) const {
  std::vector<size_t> out = unindexed_;
  if (std::isnan(y_a) || std::isnan(y_b)) {
    out.insert(out.end(), by_y0_.begin(), by_y0_.end());
  } else {
    for_each_indexed_in_band(std::min(y_a, y_b), std::max(y_a, y_b),
                             [&](size_t i) { out.push_back(i); });
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Positive-area overlap and containment in the bar grown by kBarSlack; a
// comparison with a NaN fails, so a NaN box or bar never passes.
bool box_fits_bar(const BoxF& box, const Rect& bar) {
  const double bx0 = box.x0, by0 = box.y0, bx1 = box.x1, by1 = box.y1;
  const bool overlaps = std::max(bx0, bar.x0) < std::min(bx1, bar.x1) &&
                        std::max(by0, bar.y0) < std::min(by1, bar.y1);
  return overlaps && bx0 >= bar.x0 - kBarSlack && by0 >= bar.y0 - kBarSlack &&
         bx1 <= bar.x1 + kBarSlack && by1 <= bar.y1 + kBarSlack;
}

}  // namespace

bool box_under_bar(const RectYIndex& bars, const BoxF& box) {
  const auto& rects = bars.rects();
  for (size_t i : bars.unindexed()) {
    if (box_fits_bar(box, rects[i])) return true;
  }
  const double y0 = box.y0, y1 = box.y1;
  bool found = false;
  if (std::isnan(y0) || std::isnan(y1)) {
    for (size_t i : bars.by_y0()) found = found || box_fits_bar(box, rects[i]);
    return found;
  }
  bars.for_each_indexed_in_band(std::min(y0, y1), std::max(y0, y1),
                                [&](size_t i) { found = found || box_fits_bar(box, rects[i]); });
  return found;
}

}  // namespace velmora::pdf::rectindex
