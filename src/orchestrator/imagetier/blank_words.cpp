#include "orchestrator/imagetier/blank_words.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "pdf/text/rectindex.h"
#include "types/unicode.h"

namespace velmora::engine::xmp {

namespace {

bool blank_words_overlap(const WordEntry& w, const std::array<float, 4>& bar) {
  const float bx0 = std::min(bar[0], bar[2]);
  const float bx1 = std::max(bar[0], bar[2]);
  const float by0 = std::min(bar[1], bar[3]);
  const float by1 = std::max(bar[1], bar[3]);
  const float wx0 = std::min(w.x0, w.x1);
  const float wx1 = std::max(w.x0, w.x1);
  const float wy0 = std::min(w.y0, w.y1);
  const float wy1 = std::max(w.y0, w.y1);
  return wx1 > bx0 && bx1 > wx0 && wy1 > by0 && by1 > wy0;
}

PageWords blank_words_page(const PageWords& page, std::span<const std::array<float, 4>> bars) {
  std::vector<pdf::rectindex::Rect> rects;
  rects.reserve(bars.size());
  for (const auto& b : bars) rects.push_back({b[0], b[1], b[2], b[3]});
  const pdf::rectindex::RectYIndex index(rects);
  PageWords out{page.page, {}};
  out.words.reserve(page.words.size());
  for (const WordEntry& word : page.words) {
    // A NaN edge makes the index hand back every bar of the page.
    const std::vector<size_t> candidates = index.band_candidates(word.y0, word.y1);
    const bool covered = std::any_of(candidates.begin(), candidates.end(),
                                     [&](size_t i) { return blank_words_overlap(word, bars[i]); });
    out.words.push_back(covered ? WordEntry{"", word.x0, word.y0, word.x1, word.y1} : word);
  }
  return out;
}

struct BlankNeedle {
  std::string text;
  bool digits_only = false;
};

bool blank_words_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool blank_words_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<BlankNeedle> blank_words_needle(std::string_view literal) {
  std::string compact;
  for (char32_t c : types::utf8_scalars(literal))
    if (!types::is_unicode_space(c)) types::append_utf8(compact, c);
  BlankNeedle needle{types::to_lower_full(compact), false};
  if (types::utf8_scalars(needle.text).size() < kMinLiteralChars) return std::nullopt;
  needle.digits_only = std::all_of(needle.text.begin(), needle.text.end(), blank_words_ascii_digit);
  return needle;
}

// Bytes inside a multi-byte character are never ASCII, so looking at the single byte beside the
// occurrence is enough to tell an ASCII letter or digit from everything else.
bool blank_words_boundary(char c, bool digits_only) {
  if (blank_words_ascii_letter(c)) return false;
  return !(digits_only && blank_words_ascii_digit(c));
}

bool blank_words_matches(std::string_view text, const BlankNeedle& needle) {
  const std::string_view n = needle.text;
  for (size_t at = text.find(n); at != std::string_view::npos; at = text.find(n, at + 1)) {
    const bool before_ok = at == 0 || blank_words_boundary(text[at - 1], needle.digits_only);
    const size_t end = at + n.size();
    const bool after_ok = end == text.size() || blank_words_boundary(text[end], needle.digits_only);
    if (before_ok && after_ok) return true;
  }
  return false;
}

}  // namespace

std::vector<PageWords> blank_redacted_words(std::span<const PageWords> pages,
                                            std::span<const WordBar> bars) {
  if (bars.empty()) return {pages.begin(), pages.end()};
  std::map<uint64_t, std::vector<std::array<float, 4>>> by_page;
  for (const WordBar& bar : bars) by_page[bar.page].push_back(bar.rect);
  std::vector<PageWords> out;
  out.reserve(pages.size());
  for (const PageWords& page : pages) {
    const auto it = by_page.find(page.page);
    out.push_back(it == by_page.end() ? page : blank_words_page(page, it->second));
  }
  return out;
}

std::vector<PageWords> blank_literal_words(std::span<const PageWords> pages,
                                           std::span<const std::string> literals) {
  std::vector<BlankNeedle> needles;
  for (const std::string& literal : literals)
    if (auto needle = blank_words_needle(literal)) needles.push_back(std::move(*needle));
  std::vector<PageWords> out(pages.begin(), pages.end());
  if (needles.empty()) return out;
  for (PageWords& page : out) {
    for (WordEntry& word : page.words) {
      if (word.text.empty()) continue;
      const std::string lower = types::to_lower_full(word.text);
      const bool hit = std::any_of(needles.begin(), needles.end(), [&](const BlankNeedle& n) {
        return blank_words_matches(lower, n);
      });
      if (hit) word.text.clear();
    }
  }
  return out;
}

void backfill_empty_pages(std::vector<PageWords>& pages, std::span<const PageWords> donors) {
  if (donors.empty()) return;
  std::map<uint32_t, const PageWords*> by_page;
  for (const PageWords& donor : donors) by_page[donor.page] = &donor;
  for (PageWords& page : pages) {
    if (!page.words.empty()) continue;
    const auto it = by_page.find(page.page);
    if (it != by_page.end() && !it->second->words.empty()) page.words = it->second->words;
  }
}

}  // namespace velmora::engine::xmp
