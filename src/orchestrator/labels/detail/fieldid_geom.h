// Box overlaps of the form-field identifier pass, shared by its caption and cell code.
#pragma once

#include <algorithm>
#include <cmath>

namespace velmora::engine::fieldid::detail {

// min(a1, b1) - max(a0, b0), NaN when any edge is NaN (std::min and std::max would pass one
// operand's NaN through and drop the other's, so a NaN box could pass an overlap test).
[[nodiscard]] inline float overlap(float a0, float a1, float b0, float b1) {
  if (std::isnan(a0) || std::isnan(a1) || std::isnan(b0) || std::isnan(b1)) return NAN;
  return std::min(a1, b1) - std::max(a0, b0);
}

}  // namespace velmora::engine::fieldid::detail
