// Geometry shared by the content surgery: rectangles in the user space of the
// stream being rewritten and their mapping through affine matrices.
#pragma once

#include <span>
#include <vector>

#include "pdf/content/mat3.h"
#include "pdf/text/rectindex.h"

namespace velmora::pdf::paint {

// x0, y0, x1, y1 in the user space of the stream being rewritten. The same
// type the rectangle index takes, so one list serves both.
using Rect = rectindex::Rect;

}  // namespace velmora::pdf::paint

namespace velmora::pdf::paint::geom {

// The axis-aligned bounds of the four corners of `r` mapped by `m`. A corner
// coordinate that is NaN is left out; with every corner left out the bounds
// stay at (+inf, +inf, -inf, -inf).
[[nodiscard]] Rect transform_rect(const Rect& r, const Mat3& m);

// Where a page's paint under the redaction is cleared: every bar over a
// removal rectangle (one it overlaps), and every removal rectangle that no
// such bar holds. The removal rectangles are narrowed across the text line to
// choose which lines' glyphs are cut; samples and outlines under the bar's
// whole height carry the value's ink just as well, so they go wherever the
// bar covers them. A bar over no removal rectangle removes nothing. The bars
// first, in order, then the removal rectangles left, in order.
[[nodiscard]] std::vector<Rect> painted_areas(std::span<const Rect> removals,
                                              std::span<const Rect> bars);

}  // namespace velmora::pdf::paint::geom
