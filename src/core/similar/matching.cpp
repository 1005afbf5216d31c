// Matching. A page's words are cut into visual lines; each line becomes one text of comparison
// characters (needle::lower_key_char of every character, words joined by one space) with, beside
// it, a position map from each comparison character to the line character it came from, and the
// character range of every word. The needle, lowered by the same per-character rule, slides over
// that text once; an occurrence at whole-word boundaries takes the boxes of the words it overlaps
// and the line characters under it, in their own letter case. Everything is built in one pass in
// step, so the map has exactly one entry per comparison character whatever a character lowers to.
#include "core/similar/matching.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "core/similar/needle.h"
#include "core/terms/normalize.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::similar::matching {
namespace {

using MatchChars = std::vector<char32_t>;

// Shorter needles are initials or noise, too common to search for.
constexpr size_t kMinMatchNeedleChars = 3;

int64_t round_key_coordinate(double v) {
  // 2^63: the first double past the signed 64-bit range.
  constexpr double kKeyLimit = 9223372036854775808.0;
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= kKeyLimit) return std::numeric_limits<int64_t>::max();
  if (r <= -kKeyLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

double match_centre_y(const Rect& r) { return (r[1] + r[3]) / 2; }
double match_centre_x(const Rect& r) { return (r[0] + r[2]) / 2; }
double match_height(const Rect& r) { return r[3] - r[1]; }

bool centre_inside(const Rect& inner, const Rect& outer) {
  return needle::holds_point(outer, match_centre_x(inner), match_centre_y(inner));
}

// A word boundary never splits a run of digits or a run of letters.
bool same_word_class(char32_t a, char32_t b) {
  const bool da = terms::normalize::is_digit(a);
  const bool db = terms::normalize::is_digit(b);
  if (da || db) return da && db;
  return terms::normalize::is_letter(a) && terms::normalize::is_letter(b);
}

MatchChars lowered_chars(std::string_view text) {
  MatchChars out;
  out.reserve(text.size());
  for (char32_t c : velmora::types::utf8_scalars(text)) {
    for (char32_t l : needle::lower_key_char(c)) out.push_back(l);
  }
  return out;
}

// One word of a line: its range [start, end) in the comparison text and its box.
struct LineWordSpan {
  size_t start = 0;
  size_t end = 0;
  Rect box{};
};

// A visual line ready for searching: `lowered` is what the needle is compared with, `source[i]`
// the index in `chars` (the line's own characters, joining spaces included) of the character that
// lowered[i] came from. lowered.size() == source.size(), and every source[i] < chars.size().
struct SearchLine {
  MatchChars lowered;
  std::vector<size_t> source;
  MatchChars chars;
  std::vector<LineWordSpan> spans;
};

void append_line_char(SearchLine& line, char32_t c) {
  const size_t from = line.chars.size();
  line.chars.push_back(c);
  for (char32_t l : needle::lower_key_char(c)) {
    line.lowered.push_back(l);
    line.source.push_back(from);
  }
}

SearchLine build_search_line(std::span<const WireWord> words) {
  SearchLine line;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) append_line_char(line, U' ');
    const size_t start = line.lowered.size();
    for (char32_t c : velmora::types::utf8_scalars(words[k].text)) append_line_char(line, c);
    line.spans.push_back({start, line.lowered.size(), needle::word_rect(words[k])});
  }
  return line;
}

// The union of the boxes of the words overlapping [from, to); none when no word does.
std::optional<Rect> union_of_spans(std::span<const LineWordSpan> spans, size_t from, size_t to) {
  std::optional<Rect> out;
  for (const LineWordSpan& span : spans) {
    if (!(span.start < to && span.end > from)) continue;
    if (!out) {
      out = span.box;
      continue;
    }
    (*out)[0] = std::fmin((*out)[0], span.box[0]);
    (*out)[1] = std::fmin((*out)[1], span.box[1]);
    (*out)[2] = std::fmax((*out)[2], span.box[2]);
    (*out)[3] = std::fmax((*out)[3], span.box[3]);
  }
  return out;
}

// The line characters under comparison positions [from, to), each once: a character that lowered
// to two gives itself once. The caller keeps to <= line.lowered.size().
std::string source_text(const SearchLine& line, size_t from, size_t to) {
  std::string out;
  size_t last = line.chars.size();
  for (size_t p = from; p < to && p < line.source.size(); ++p) {
    const size_t at = line.source[p];
    if (at == last || at >= line.chars.size()) continue;
    velmora::types::append_utf8(out, line.chars[at]);
    last = at;
  }
  return out;
}

void match_line(const SearchLine& line, std::span<const char32_t> needle_chars, uint64_t page,
                std::vector<Match>& out) {
  const size_t n = needle_chars.size();
  const size_t len = line.lowered.size();
  size_t l = 0;
  while (n > 0 && n <= len && l <= len - n) {
    const bool equal = std::equal(needle_chars.begin(), needle_chars.end(),
                                  line.lowered.begin() + static_cast<std::ptrdiff_t>(l));
    if (!equal || !at_word_boundaries(line.lowered, l, l + n)) {
      ++l;
      continue;
    }
    const auto box = union_of_spans(line.spans, l, l + n);
    if (box && needle::has_positive_area(*box)) {
      out.push_back(Match{page, *box, "word", source_text(line, l, l + n)});
    }
    l += n;
  }
}

}  // namespace

TriggerKey trigger_key(uint64_t page, const Rect& rect) {
  return {page,
          {round_key_coordinate(rect[0]), round_key_coordinate(rect[1]),
           round_key_coordinate(rect[2]), round_key_coordinate(rect[3])}};
}

size_t TriggerKeyHash::operator()(const TriggerKey& key) const {
  size_t h = std::hash<uint64_t>{}(key.page);
  for (int64_t v : key.rect) {
    // The boost hash_combine mix: cheap and good enough for a set of a few thousand places.
    h ^= std::hash<int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::span<const WireWord> words_of_page(std::span<const PageWords> pages, uint64_t page) {
  for (const PageWords& list : pages) {
    if (list.page == page) return list.words;
  }
  return {};
}

std::vector<std::vector<WireWord>> visual_lines(std::span<const WireWord> words) {
  std::vector<const WireWord*> order;
  order.reserve(words.size());
  for (const WireWord& word : words) order.push_back(&word);
  velmora::types::stable_merge_sort(order, [](const WireWord* a, const WireWord* b) {
    return (a->y0 + a->y1) / 2 > (b->y0 + b->y1) / 2;
  });
  std::vector<std::vector<WireWord>> lines;
  const WireWord* first = nullptr;
  for (const WireWord* word : order) {
    const Rect box = needle::word_rect(*word);
    if (first != nullptr) {
      const Rect head = needle::word_rect(*first);
      const double band = std::fmax(match_height(box), match_height(head)) / 2;
      if (std::fabs(match_centre_y(box) - match_centre_y(head)) <= band) {
        lines.back().push_back(*word);
        continue;
      }
    }
    first = word;
    lines.emplace_back(1, *word);
  }
  for (auto& line : lines) {
    velmora::types::stable_merge_sort(
        line, [](const WireWord& a, const WireWord& b) { return a.x0 < b.x0; });
  }
  return lines;
}

bool at_word_boundaries(std::span<const char32_t> chars, size_t start, size_t end) {
  if (start >= end || end > chars.size()) return false;
  if (start > 0 && same_word_class(chars[start - 1], chars[start])) return false;
  if (end < chars.size() && same_word_class(chars[end - 1], chars[end])) return false;
  return true;
}

bool contains_whole_word(std::string_view haystack, std::string_view needle) {
  const MatchChars h = velmora::types::utf8_scalars(haystack);
  const MatchChars n = velmora::types::utf8_scalars(needle);
  if (n.empty() || n.size() > h.size()) return false;
  for (size_t i = 0; i + n.size() <= h.size(); ++i) {
    if (std::equal(n.begin(), n.end(), h.begin() + static_cast<std::ptrdiff_t>(i)) &&
        at_word_boundaries(h, i, i + n.size())) {
      return true;
    }
  }
  return false;
}

std::vector<Match> raw_matches(std::string_view needle, std::span<const PageWords> pages) {
  std::vector<Match> out;
  const std::string_view trimmed = needle::trim_ws_nl(needle);
  if (needle::char_count(trimmed) < kMinMatchNeedleChars) return out;
  // Lowered by the same per-character rule as the line text, so any text matches itself.
  const MatchChars needle_chars = lowered_chars(trimmed);
  for (const PageWords& list : pages) {
    std::vector<WireWord> words;
    for (const WireWord& word : list.words) {
      if (!word.text.empty()) words.push_back(word);
    }
    for (const auto& line : visual_lines(words)) {
      match_line(build_search_line(line), needle_chars, list.page, out);
    }
  }
  return out;
}

std::vector<Match> removing_inside_boxes(std::vector<Match> matches, std::span<const Box> boxes) {
  std::erase_if(matches, [boxes](const Match& m) {
    return std::ranges::any_of(boxes, [&m](const Box& box) {
      return box.page == m.page && needle::has_positive_area(box.rect) &&
             centre_inside(m.rect, box.rect);
    });
  });
  return matches;
}

std::vector<Match> propose_redactions(std::string_view needle, std::span<const PageWords> pages,
                                      std::span<const Widget> widgets,
                                      std::span<const Box> active_boxes, const Rect& trigger_rect) {
  std::vector<Match> out = raw_matches(needle, pages);
  const std::string_view trimmed = needle::trim_ws_nl(needle);
  if (needle::char_count(trimmed) >= kMinMatchNeedleChars) {
    const std::string key = needle::lower_key(trimmed);
    // Proposals carry valid text whatever the needle's bytes, like the word matches.
    const std::string shown_text = velmora::types::to_utf8_lossy(trimmed);
    for (const Widget& widget : widgets) {
      if (needle::trim_ws_nl(widget.value).empty()) continue;
      if (!contains_whole_word(needle::lower_key(widget.value), key)) continue;
      // The page's words already show this value: their match stands for the widget.
      const bool shown = !out.empty() && needle::has_positive_area(widget.rect) &&
                         std::ranges::any_of(out, [&widget](const Match& m) {
                           return m.page == widget.page && centre_inside(m.rect, widget.rect);
                         });
      if (shown) continue;
      const double h = std::fmin(match_height(trigger_rect), match_height(widget.rect));
      const double w =
          std::fmin(trigger_rect[2] - trigger_rect[0], widget.rect[2] - widget.rect[0]);
      if (!(h > 0 && w > 0)) continue;
      double left = widget.rect[0];
      if (widget.quadding == 1) left = (widget.rect[0] + widget.rect[2]) / 2 - w / 2;
      if (widget.quadding == 2) left = widget.rect[2] - w;
      out.push_back(Match{
          widget.page, {left, widget.rect[1], left + w, widget.rect[1] + h}, "widget", shown_text});
    }
  }
  return removing_inside_boxes(std::move(out), active_boxes);
}

std::vector<Match> propose_among_existing(std::string_view needle, const TriggerKey& trigger,
                                          std::span<const Source> candidates,
                                          std::span<const Widget> widgets,
                                          std::span<const PageWords> pages) {
  std::vector<Match> out;
  const std::string key = needle::lower_key(needle::trim_ws_nl(needle));
  if (needle::char_count(key) < kMinMatchNeedleChars) return out;
  for (const Source& candidate : candidates) {
    if (trigger_key(candidate.page, candidate.rect) == trigger) continue;
    auto text = text_of_rect(candidate.page, candidate.rect, candidate.text, widgets, pages);
    if (!text) continue;
    const std::string text_key = needle::lower_key(*text);
    if (contains_whole_word(text_key, key) || contains_whole_word(key, text_key)) {
      out.push_back(Match{candidate.page, candidate.rect, "existing", std::move(text)});
    }
  }
  return out;
}

std::optional<std::string> text_of_rect(uint64_t page, const Rect& rect,
                                        const std::optional<std::string>& text,
                                        std::span<const Widget> widgets,
                                        std::span<const PageWords> pages) {
  const std::span<const WireWord> words = words_of_page(pages, page);
  if (text && !needle::trim_ws_nl(*text).empty()) {
    if (auto given = needle::normalize_needle(*text)) {
      // A given text that is only part of a word under the rectangle ("ohn" of "John") stands
      // for the whole text there.
      auto under = needle::text_under_words(rect, words);
      if (under) {
        const std::string under_key = needle::lower_key(*under);
        const std::string given_key = needle::lower_key(*given);
        if (under_key.find(given_key) != std::string::npos && under_key != given_key &&
            !contains_whole_word(under_key, given_key)) {
          return under;
        }
      }
      return given;
    }
  }
  const Widget* best = nullptr;
  double best_area = 0;
  for (const Widget& widget : widgets) {
    if (widget.page != page || needle::trim_ws_nl(widget.value).empty()) continue;
    const double area = needle::overlap_area(widget.rect, rect);
    if (area > best_area) {
      best_area = area;
      best = &widget;
    }
  }
  if (best != nullptr) {
    if (auto value = needle::text_under_widget(*best, rect)) return value;
  }
  return needle::text_under_words(rect, words);
}

}  // namespace velmora::core::similar::matching
