// One stable sort for comparisons that need not be strict weak orders. The orderings of the term
// index and the similar-text search treat tops within 4.0 of each other as one line, which is not
// transitive, and std::sort / std::stable_sort are undefined on such a comparison (they may read past
// the range or lose elements). A bottom-up merge sort only ever asks "does the right head come before
// the left head?" and moves each element once per pass, so on any comparison it finishes after
// about n log2 n comparisons with every element present exactly once; on a strict weak order it is an
// ordinary stable sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::types {

// Sorts `items` by `less` (less(a, b): a comes before b), keeping equal items in their order. `less`
// may be any function of two elements; it is never called with an element and itself. Never fails
// beyond the allocation of one buffer of items.size() elements.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t a = lo;
      size_t b = mid;
      while (a < mid && b < hi) {
        // The right head goes first only when it is strictly before the left head: stability.
        if (less(items[b], items[a])) {
          buffer.push_back(std::move(items[b++]));
        } else {
          buffer.push_back(std::move(items[a++]));
        }
      }
      while (a < mid) buffer.push_back(std::move(items[a++]));
      while (b < hi) buffer.push_back(std::move(items[b++]));
    }
    items.swap(buffer);
  }
}

}  // namespace velmora::types
