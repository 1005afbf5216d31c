#include "pdf/surgery/geom.h"

#include <cmath>
#include <limits>

namespace velmora::pdf::paint::geom {

Rect transform_rect(const Rect& r, const Mat3& m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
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

}  // namespace velmora::pdf::paint::geom
