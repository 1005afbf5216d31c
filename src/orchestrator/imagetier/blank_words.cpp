#include "orchestrator/imagetier/blank_words.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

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

// All needles at once, over bytes (Aho-Corasick): a word is read once whatever the number of
// needles, so a document's words against all its detections cost their length, not words times
// detections. Every occurrence of every needle is reported, overlapping ones included, as a
// find loop per needle would see them.
class BlankNeedles {
 public:
  explicit BlankNeedles(std::vector<BlankNeedle> needles) : needles_(std::move(needles)) {
    nodes_.emplace_back();
    for (uint32_t k = 0; k < needles_.size(); ++k) {
      uint32_t at = 0;
      for (const char c : needles_[k].text) {
        const uint64_t key = edge_key(at, c);
        auto it = edges_.find(key);
        if (it == edges_.end()) {
          it = edges_.emplace(key, static_cast<uint32_t>(nodes_.size())).first;
          nodes_.push_back(Node{.depth = nodes_[at].depth + 1});
          by_parent_.emplace_back(at, c);
        }
        at = it->second;
      }
      nodes_[at].needle = k;  // needles are distinct, so a node ends at most one
    }
    // Failure links in breadth order: a node's parent is always an earlier node, and its
    // failure target is shallower, so visiting nodes by depth finds every target built.
    std::vector<uint32_t> order(nodes_.size() - 1);
    for (uint32_t v = 1; v < nodes_.size(); ++v) order[v - 1] = v;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return nodes_[a].depth < nodes_[b].depth; });
    for (const uint32_t v : order) {
      const auto [parent, c] = by_parent_[v - 1];
      uint32_t fail = 0;
      if (parent != 0) {
        uint32_t f = nodes_[parent].fail;
        for (;;) {
          if (const auto it = edges_.find(edge_key(f, c)); it != edges_.end()) {
            fail = it->second;
            break;
          }
          if (f == 0) break;
          f = nodes_[f].fail;
        }
      }
      nodes_[v].fail = fail;
      nodes_[v].next_end = nodes_[fail].needle != kNone ? fail : nodes_[fail].next_end;
    }
  }

  // Whether some needle occurs in `text` with a boundary on both sides.
  [[nodiscard]] bool matches(std::string_view text) const {
    uint32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      for (;;) {
        if (const auto it = edges_.find(edge_key(state, text[i])); it != edges_.end()) {
          state = it->second;
          break;
        }
        if (state == 0) break;
        state = nodes_[state].fail;
      }
      const size_t end = i + 1;
      for (uint32_t v = nodes_[state].needle != kNone ? state : nodes_[state].next_end;
           v != kNone; v = nodes_[v].next_end) {
        const BlankNeedle& n = needles_[nodes_[v].needle];
        const size_t at = end - n.text.size();
        const bool before_ok = at == 0 || blank_words_boundary(text[at - 1], n.digits_only);
        const bool after_ok =
            end == text.size() || blank_words_boundary(text[end], n.digits_only);
        if (before_ok && after_ok) return true;
      }
    }
    return false;
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Node {
    uint32_t depth = 0;
    uint32_t fail = 0;
    uint32_t needle = kNone;    // the needle that ends here
    uint32_t next_end = kNone;  // the nearest node along the failure chain where one ends
  };
  static uint64_t edge_key(uint32_t node, char c) {
    return (uint64_t{node} << 8) | static_cast<unsigned char>(c);
  }

  std::vector<BlankNeedle> needles_;
  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, uint32_t> edges_;
  std::vector<std::pair<uint32_t, char>> by_parent_;  // node v's parent and byte, at v - 1
};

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
  std::set<std::string> seen;
  for (const std::string& literal : literals) {
    auto needle = blank_words_needle(literal);
    if (needle && seen.insert(needle->text).second) needles.push_back(std::move(*needle));
  }
  std::vector<PageWords> out(pages.begin(), pages.end());
  if (needles.empty()) return out;
  const BlankNeedles matcher(std::move(needles));
  for (PageWords& page : out) {
    for (WordEntry& word : page.words) {
      if (word.text.empty()) continue;
      if (matcher.matches(types::to_lower_full(word.text))) word.text.clear();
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
