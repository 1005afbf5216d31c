// Geometry shared by the content surgery: rectangles in the user space of the
// stream being rewritten and their mapping through affine matrices.
#pragma once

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

}  // namespace velmora::pdf::paint::geom
