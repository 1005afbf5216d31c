// Column order: the page's OCR words split into blocks at wide white gaps by recursive cuts, a
// horizontal cut (between a heading and the columns below it, say) preferred over a vertical one,
// and the page text assembled block by block so each column's lines stay together.
#include "orchestrator/ocr/pagetext.h"

#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

#include "orchestrator/ocr/detail/plain_order.h"

namespace velmora::engine::ocr {

namespace xycut_detail {

// Cuts stop after this many levels and at lists this short.
constexpr uint32_t kMaxCutDepth = 8;
constexpr size_t kMinWordsToCut = 6;
// Gaps needed for a cut, in median word heights.
constexpr float kHorizontalGapShare = 1.6f;
constexpr float kVerticalGapShare = 2.5f;
// A vertical cut leaves at least this many words on each side.
constexpr size_t kMinWordsPerSide = 2;

struct Gap {
  float size = 0;
  float line = 0;
};

// The widest gap between the intervals [lo, hi] of the listed words, with its middle line; the
// first (upper or left) of equal gaps wins.
template <class Lo, class Hi>
std::optional<Gap> widest_gap(std::span<const OcrWord> words, const std::vector<size_t>& indices, Lo lo, Hi hi) {
  std::vector<size_t> order = indices;
  detail::plain_stable_sort(order, [&](size_t a, size_t b) { return lo(words[a]) < lo(words[b]); });
  std::optional<Gap> best;
  float reach = hi(words[order.front()]);
  for (size_t i = 1; i < order.size(); ++i) {
    const OcrWord& w = words[order[i]];
    const float gap = lo(w) - reach;
    if (gap > 0 && (!best || gap > best->size)) best = Gap{gap, reach + 0.5f * gap};
    reach = std::fmax(reach, hi(w));
  }
  return best;
}

template <class Centre>
std::pair<std::vector<size_t>, std::vector<size_t>> split_at(std::span<const OcrWord> words,
                                                             const std::vector<size_t>& indices, float line,
                                                             Centre centre) {
  std::pair<std::vector<size_t>, std::vector<size_t>> parts;
  for (size_t wi : indices) (centre(words[wi]) < line ? parts.first : parts.second).push_back(wi);
  return parts;
}

std::vector<size_t> joined(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace xycut_detail

std::vector<std::vector<size_t>> xy_cut_blocks(std::vector<size_t> indices, std::span<const OcrWord> words,
                                               uint32_t depth) {
  using namespace xycut_detail;
  if (depth >= kMaxCutDepth || indices.size() < kMinWordsToCut) return {std::move(indices)};

  std::vector<float> heights;
  heights.reserve(indices.size());
  for (size_t wi : indices) heights.push_back(words[wi].bottom - words[wi].top);
  detail::plain_stable_sort(heights, [](float a, float b) { return a < b; });
  const float med = std::fmax(heights[heights.size() / 2], 1.0f);

  auto recurse = [&](std::vector<size_t> first, std::vector<size_t> second) {
    auto blocks = xy_cut_blocks(std::move(first), words, depth + 1);
    auto more = xy_cut_blocks(std::move(second), words, depth + 1);
    for (auto& b : more) blocks.push_back(std::move(b));
    return blocks;
  };

  const auto across = widest_gap(
      words, indices, [](const OcrWord& w) { return w.top; }, [](const OcrWord& w) { return w.bottom; });
  if (across && across->size >= kHorizontalGapShare * med) {
    auto [upper, lower] = split_at(words, indices, across->line,
                                   [](const OcrWord& w) { return (w.top + w.bottom) * 0.5f; });
    if (upper.empty() || lower.empty()) return {joined(std::move(upper), lower)};
    return recurse(std::move(upper), std::move(lower));
  }

  const auto down = widest_gap(
      words, indices, [](const OcrWord& w) { return w.left; }, [](const OcrWord& w) { return w.right; });
  if (down && down->size >= kVerticalGapShare * med) {
    auto [left, right] = split_at(words, indices, down->line,
                                  [](const OcrWord& w) { return (w.left + w.right) * 0.5f; });
    if (left.size() < kMinWordsPerSide || right.size() < kMinWordsPerSide) {
      return {joined(std::move(left), right)};
    }
    return recurse(std::move(left), std::move(right));
  }
  return {std::move(indices)};
}

std::optional<pdf::stext::FlatText> build_pagetext_column_order(std::span<const OcrWord> words,
                                                                const InkMap* ink) {
  if (words.empty()) return std::nullopt;
  std::vector<size_t> all(words.size());
  std::iota(all.begin(), all.end(), size_t{0});
  auto blocks = xy_cut_blocks(std::move(all), words, 0);
  std::vector<size_t> candidate;
  candidate.reserve(words.size());
  for (auto& block : blocks) {
    sort_by_word_order(words, block);
    candidate.insert(candidate.end(), block.begin(), block.end());
  }
  if (candidate == word_order(words)) return std::nullopt;
  return assemble_pagetext(words, ink, blocks);
}

}  // namespace velmora::engine::ocr
