// Small shared pieces of the OCR geometry code: a stable sort that asks only "is a less than b",
// and the turning of point values times a scale into pixel indices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace velmora::engine::ocr::detail {

// Stable merge sort driven by less(a, b) alone. OCR boxes may carry NaN coordinates, and a plain
// float less-than is then no strict weak ordering, which std::stable_sort needs. A merge that takes
// from the right run only when its head is less than the left run's head stays stable and
// well-defined for any predicate: an element that compares less with nothing keeps its place
// relative to what it was merged with. O(n log n), one scratch buffer.
template <class T, class Less>
void plain_stable_sort(std::vector<T>& items, Less less) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> scratch(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t a = lo;
      size_t b = mid;
      size_t out = lo;
      while (a < mid && b < hi) {
        if (less(items[b], items[a])) {
          scratch[out++] = std::move(items[b++]);
        } else {
          scratch[out++] = std::move(items[a++]);
        }
      }
      while (a < mid) scratch[out++] = std::move(items[a++]);
      while (b < hi) scratch[out++] = std::move(items[b++]);
    }
    items.swap(scratch);
  }
}

// A pixel index from a point value already multiplied by the scale: NaN and negative values give
// 0, values past the index range saturate.
[[nodiscard]] inline size_t px_floor(float scaled) {
  const float f = std::floor(scaled);
  if (!(f > 0)) return 0;
  if (f >= static_cast<float>(std::numeric_limits<int64_t>::max())) {
    return static_cast<size_t>(std::numeric_limits<int64_t>::max());
  }
  return static_cast<size_t>(f);
}

[[nodiscard]] inline size_t px_ceil(float scaled) {
  const float c = std::ceil(scaled);
  if (!(c > 0)) return 0;
  if (c >= static_cast<float>(std::numeric_limits<int64_t>::max())) {
    return static_cast<size_t>(std::numeric_limits<int64_t>::max());
  }
  return static_cast<size_t>(c);
}

// The integer nearest to x, halves away from zero; NaN gives 0.
[[nodiscard]] inline int64_t nearest_int(float x) {
  if (std::isnan(x)) return 0;
  const float r = std::round(x);
  if (r >= static_cast<float>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (r <= static_cast<float>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace velmora::engine::ocr::detail
