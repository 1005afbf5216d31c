/*
 * Stateless rectangle arithmetic: one function bounds a mapped rectangle, the other merges bars
 * and removal rectangles into one list of areas to clear.
 */
#include "pdf/surgery/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::pdf::paint::geom {

Rect transform_rect(const Rect& r, const Mat3& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Starts inside out, so the first number on an axis replaces both of its bounds.
  Rect out{kInf, kInf, -kInf, -kInf};
  const double xs[2] = {r.x0, r.x1};
  const double ys[2] = {r.y0, r.y1};
  for (double x : xs) {
    for (double y : ys) {
      const auto [px, py] = m.apply(x, y);
      if (!std::isnan(px)) {
        out.x0 = std::fmin(out.x0, px);
        out.x1 = std::fmax(out.x1, px);
      }
      if (!std::isnan(py)) {
        out.y0 = std::fmin(out.y0, py);
        out.y1 = std::fmax(out.y1, py);
      }
    }
  }
  return out;
}

std::vector<Rect> painted_areas(std::span<const Rect> removals, std::span<const Rect> bars) {
  const auto overlap = [](const Rect& a, const Rect& b) {
    // Strict comparisons: a bar ending at x = 10 does not overlap a removal starting there.
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
  };
  const auto holds = [](const Rect& outer, const Rect& inner) {
    return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 &&
           inner.y1 <= outer.y1;
  };
  std::vector<Rect> out;
  for (const Rect& b : bars) {
    if (std::ranges::any_of(removals, [&](const Rect& r) { return overlap(b, r); })) {
      out.push_back(b);
    }
  }
  for (const Rect& r : removals) {
    // `out` grows as this loop runs, so a duplicate removal, or one inside a removal kept earlier,
    // is dropped too; one covered only by two bars together stays.
    if (std::ranges::none_of(out, [&](const Rect& b) { return holds(b, r); })) out.push_back(r);
  }
  return out;
}

}  // namespace velmora::pdf::paint::geom
