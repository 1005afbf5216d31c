// The reading order of OCR words. "A comparison that meets a NaN counts as equal" is not a strict
// weak order (NaN would equal both 1 and 2 while 1 < 2), and std::stable_sort may misplace words or
// read out of bounds under such a comparator. The order is therefore built in two stable steps
// that only ever compare numbers: words whose centre is NaN keep their slots and the others are
// sorted by centre into the remaining slots; then, within each run of equal centres, words whose
// left edge is NaN keep their slots and the others are sorted by left.
#include "orchestrator/ocr/ocr_word.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora::engine::ocr {

namespace {

// Stably sorts the entries of `run` whose key is a number, leaving the NaN-keyed entries where they
// are. key(index) gives the key of a word index.
template <class Key>
void order_around_nan(std::span<size_t> run, const Key& key) {
  std::vector<size_t> sortable;
  sortable.reserve(run.size());
  for (size_t i : run) {
    if (!std::isnan(key(i))) sortable.push_back(i);
  }
  if (sortable.size() < 2) return;
  std::stable_sort(sortable.begin(), sortable.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  size_t next = 0;
  for (size_t& slot : run) {
    if (!std::isnan(key(slot))) slot = sortable[next++];
  }
}

}  // namespace

void sort_by_word_order(std::span<const OcrWord> words, std::vector<size_t>& indices) {
  const auto centre = [&](size_t i) { return (words[i].top + words[i].bottom) / 2.0f; };
  const auto left = [&](size_t i) { return words[i].left; };
  order_around_nan(std::span<size_t>(indices), centre);
  size_t start = 0;
  while (start < indices.size()) {
    size_t end = start + 1;
    if (!std::isnan(centre(indices[start]))) {
      while (end < indices.size() && centre(indices[end]) == centre(indices[start])) ++end;
    }
    if (end - start > 1) order_around_nan(std::span<size_t>(indices).subspan(start, end - start), left);
    start = end;
  }
}

std::vector<size_t> word_order(std::span<const OcrWord> words) {
  std::vector<size_t> indices(words.size());
  std::iota(indices.begin(), indices.end(), size_t{0});
  sort_by_word_order(words, indices);
  return indices;
}

}  // namespace velmora::engine::ocr
