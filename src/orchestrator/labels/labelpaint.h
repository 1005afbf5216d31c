// The bars of a value a caption governs: the line rectangles of the value's occurrences on the
// page, and the value's own cell besides when none of them lies on it. The text mapping can miss
// the governed copy (its span disagrees with the page text, or the text runs the caption into the
// value without a space), and a recorded value must never stay readable where it was found.
#pragma once

#include <algorithm>
#include <vector>

#include "orchestrator/passes/detmap.h"
#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::labelpaint {

// A rectangle lies on the cell when its centre lies in the cell grown by this much on every side.
inline constexpr float kOwnCellSlack = 1.0F;

// Whether some rectangle's centre lies in `cell` grown by kOwnCellSlack. Never fails.
[[nodiscard]] inline bool covers_cell(const std::vector<LineRect>& rects, const SpanBox& cell) {
  return std::any_of(rects.begin(), rects.end(), [&cell](const LineRect& r) {
    const float cx = (r.x0 + r.x1) / 2;
    const float cy = (r.y0 + r.y1) / 2;
    return cx >= cell.x0 - kOwnCellSlack && cx <= cell.x1 + kOwnCellSlack &&
           cy >= cell.y0 - kOwnCellSlack && cy <= cell.y1 + kOwnCellSlack;
  });
}

// `rects`, with the cell itself (occurrence 0, upright) appended when none covers it. A cell whose
// box is not finite cannot be tested: the lookup's rectangles stand alone, and only when there
// are none is the cell sent, so that painting refuses the value rather than leave it readable.
[[nodiscard]] inline std::vector<LineRect> cover_own_cell(std::vector<LineRect> rects,
                                                          const SpanBox& cell) {
  if (!box_is_finite(cell) && !rects.empty()) return rects;
  if (!covers_cell(rects, cell))
    rects.push_back(LineRect{cell.x0, cell.y0, cell.x1, cell.y1, 0, 0});
  return rects;
}

}  // namespace velmora::engine::labelpaint
