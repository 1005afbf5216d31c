#include "pdf/surgery/bar_grow.h"

#include <cmath>

namespace velmora::pdf::paint::canonical {

void grow_bars_over_scrubbed_areas(std::vector<Rect>& bars, std::span<const Rect> scrubbed) {
  for (const Rect& s : scrubbed) {
    // fmin/fmax take the number over a NaN, so a NaN edge of either
    // rectangle leaves the other's edge to decide.
    size_t best = bars.size();
    double best_area = 0;
    for (size_t i = 0; i < bars.size(); ++i) {
      const Rect& b = bars[i];
      const double dx = std::fmin(s.x1, b.x1) - std::fmax(s.x0, b.x0);
      const double dy = std::fmin(s.y1, b.y1) - std::fmax(s.y0, b.y0);
      if (!(dx > 0 && dy > 0)) continue;
      const double area = dx * dy;
      if (best == bars.size() || area > best_area) {
        best = i;
        best_area = area;
      }
    }
    if (best == bars.size()) continue;
    Rect& b = bars[best];
    b = Rect{std::fmin(b.x0, std::fmax(s.x0, b.x0 - kMaxBarGrowth)),
             std::fmin(b.y0, std::fmax(s.y0, b.y0 - kMaxBarGrowth)),
             std::fmax(b.x1, std::fmin(s.x1, b.x1 + kMaxBarGrowth)),
             std::fmax(b.y1, std::fmin(s.y1, b.y1 + kMaxBarGrowth))};
  }
}

}  // namespace velmora::pdf::paint::canonical
