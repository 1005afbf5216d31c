// Bars grown over the image areas whose samples the removal rewrite filled: a filled block may
// reach a little past the removal rectangle, and the bar over it covers that seam too. Finding
// the areas is left to the image actions; drawing the bars to gstate.h.
#pragma once

#include <span>
#include <vector>

#include "pdf/surgery/geom.h"

namespace velmora::pdf::paint::canonical {

// How far one scrubbed area may push a bar on each side, in user-space units.
inline constexpr double kMaxBarGrowth = 2.0;

// For each area in order, the bar it overlaps most (positive width and
// height, the earlier bar on equal areas) grows towards it by at most
// kMaxBarGrowth per side; later areas see the grown bar. Both lists hold
// rectangles with x0 <= x1 and y0 <= y1. Never fails.
void grow_bars_over_scrubbed_areas(std::vector<Rect>& bars, std::span<const Rect> scrubbed);

}  // namespace velmora::pdf::paint::canonical
