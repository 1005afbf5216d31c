// The position orderings and small text measures the label passes share. Every comparator here is
// a strict weak order, so std::stable_sort keeps gathered order for equal keys and is well defined
// whatever the page's coordinates hold: the "partial" order is the ordinary less-than with every
// NaN placed after every number (equal NaNs are equivalent), the "total" order is the IEEE 754
// totalOrder of 32-bit floats (-NaN, -inf, negatives, -0, +0, positives, +inf, +NaN).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace velmora::engine::labelorder {

// a before b by less-than; a NaN sorts after every number.
[[nodiscard]] inline bool partial_less(float a, float b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) return !na && nb;
  return a < b;
}

// The key of a float under IEEE totalOrder, as an unsigned integer that sorts the same way.
[[nodiscard]] inline uint32_t total_key(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

// a before b under IEEE totalOrder.
[[nodiscard]] inline bool total_less(float a, float b) { return total_key(a) < total_key(b); }

}  // namespace velmora::engine::labelorder
