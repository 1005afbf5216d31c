// Fuzz harness of the similar-text search's needle building and matching. The first byte picks a
// layout (its low two bits: a plain grid, lines whose bands overlap, boxes that are empty or
// inverted, a NaN among the coordinates); the rest, cut at line feeds, gives the needle (first
// line) and the lines of one page, each cut at U+0020 into words, each line also a form widget.
// Every match of the needle must be a word match whose rectangle is the union of the page's words
// it contains (with finite coordinates) and whose text, lowered, holds the lowered needle; every
// text must be valid UTF-8; a word must find itself; a needle must be 3 characters or a state
// code; a widget proposal must sit inside its widget.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/similar/matching.h"
#include "core/similar/needle.h"
#include "core/similar/similar_request.h"
#include "types/utf8.h"

namespace {

using namespace velmora::core::similar;

// Matching is quadratic in a line's length times the needle's; past this an input is only slower.
constexpr size_t kMaxSimilarFuzzInput = 1 << 12;
// Each word searched for itself is a full search of a one-word page.
constexpr size_t kMaxSelfSearchedWords = 32;
constexpr uint64_t kFuzzPage = 4;
// Rounding of a centred or right-aligned placement, in points (layouts here stay below 1e5).
constexpr double kPlacementSlack = 1e-6;

void check_similar_text(std::string_view s) {
  if (!velmora::types::is_valid_utf8(s)) std::abort();
}

void check_needle(const std::optional<std::string>& n) {
  if (!n) return;
  check_similar_text(*n);
  if (needle::char_count(*n) < 3 && !needle::is_us_state_code(*n)) std::abort();
  if (needle::trim_ws_nl(*n) != *n) std::abort();
}

std::vector<std::string_view> split_similar_input(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (true) {
    const size_t end = s.find(sep, at);
    out.push_back(s.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// The box of word `k` on line `line` in layout `mode`.
WireWord layout_word(unsigned mode, size_t line, size_t k, double& x, std::string_view text) {
  const double width = 6.0 * static_cast<double>(text.size() % 40 + 1);
  double bottom = 700.0 - 20.0 * static_cast<double>(line);
  double height = 10.0;
  if (mode == 1) {
    // Bands 4 apart with heights up to 16: neighbours share a line, far ends do not.
    bottom = 700.0 - 4.0 * static_cast<double>(line) + static_cast<double>((k * 7) % 5);
    height = 4.0 + static_cast<double>((k * 5 + line) % 13);
  }
  WireWord w{x, bottom, x + width, bottom + height, std::string(text)};
  if (mode == 2 && (k + line) % 3 == 0) std::swap(w.x0, w.x1);
  if (mode == 2 && (k + line) % 4 == 1) w.y1 = w.y0;
  if (mode == 3 && (k + line) % 3 == 1) w.y0 = std::numeric_limits<double>::quiet_NaN();
  x += width + 4.0;
  return w;
}

bool finite_box(const Rect& r) {
  return std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]) && std::isfinite(r[3]);
}

// The rectangle must be the union of the words that lie inside it.
void check_union_of_words(const Rect& rect, const std::vector<WireWord>& words) {
  std::optional<Rect> u;
  for (const WireWord& w : words) {
    const Rect b = needle::word_rect(w);
    if (!(b[0] >= rect[0] && b[1] >= rect[1] && b[2] <= rect[2] && b[3] <= rect[3])) continue;
    if (!u) {
      u = b;
      continue;
    }
    u = Rect{std::fmin((*u)[0], b[0]), std::fmin((*u)[1], b[1]), std::fmax((*u)[2], b[2]),
             std::fmax((*u)[3], b[3])};
  }
  if (!u || *u != rect) std::abort();
}

void check_raw_matches(std::string_view needle_text, const std::vector<PageWords>& pages,
                       bool all_finite) {
  const std::string key = needle::lower_key(needle::trim_ws_nl(needle_text));
  for (const Match& m : matching::raw_matches(needle_text, pages)) {
    if (m.source != "word" || m.page != kFuzzPage || !m.text || m.text->empty()) std::abort();
    check_similar_text(*m.text);
    if (needle::lower_key(*m.text).find(key) == std::string::npos) std::abort();
    if (!needle::has_positive_area(m.rect)) std::abort();
    if (all_finite) check_union_of_words(m.rect, pages.front().words);
  }
}

// A word with at least 3 characters and a proper box is found on a page of its own.
void check_self_match(const WireWord& w) {
  const Rect box = needle::word_rect(w);
  if (needle::char_count(needle::trim_ws_nl(w.text)) < 3) return;
  if (!finite_box(box) || !needle::has_positive_area(box)) return;
  const std::vector<PageWords> alone = {{kFuzzPage, {w}}};
  const auto found = matching::raw_matches(w.text, alone);
  if (found.empty() || found.front().rect != box) std::abort();
}

void check_widget_proposals(std::string_view needle_text, const std::vector<PageWords>& pages,
                            const std::vector<Widget>& widgets, const Rect& trigger) {
  for (const Match& m : matching::propose_redactions(needle_text, pages, widgets, {}, trigger)) {
    if (m.text) check_similar_text(*m.text);
    if (m.source != "widget") continue;
    bool inside_one = false;
    for (const Widget& w : widgets) {
      const Rect& r = w.rect;
      inside_one = inside_one ||
                   (m.rect[1] == r[1] && m.rect[3] <= r[3] + kPlacementSlack &&
                    m.rect[0] >= r[0] - kPlacementSlack && m.rect[2] <= r[2] + kPlacementSlack);
    }
    if (finite_box(m.rect) && !inside_one) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxSimilarFuzzInput) return 0;
  const unsigned mode = data[0] & 3u;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> lines = split_similar_input(input, '\n');
  const std::string_view needle_text = lines.front();

  PageWords page{kFuzzPage, {}};
  std::vector<Widget> widgets;
  std::vector<std::string> pieces;
  for (size_t n = 1; n < lines.size(); ++n) {
    double x = 10.0;
    size_t k = 0;
    for (std::string_view word : split_similar_input(lines[n], ' ')) {
      if (!word.empty()) page.words.push_back(layout_word(mode, n, k++, x, word));
    }
    Widget w;
    w.page = kFuzzPage;
    w.rect = {0, 700.0 - 20.0 * static_cast<double>(n), x, 712.0 - 20.0 * static_cast<double>(n)};
    w.value = std::string(lines[n]);
    w.quadding = static_cast<uint8_t>(n % 3);
    widgets.push_back(std::move(w));
    pieces.emplace_back(lines[n]);
  }
  bool all_finite = true;
  for (const WireWord& w : page.words) all_finite = all_finite && finite_box(needle::word_rect(w));
  const std::vector<PageWords> pages = {page};

  check_raw_matches(needle_text, pages, all_finite);
  for (size_t k = 0; k < page.words.size() && k < kMaxSelfSearchedWords; ++k) {
    check_self_match(page.words[k]);
  }
  check_needle(needle::normalize_needle(needle_text));
  const std::vector<std::string> candidates = needle::wrapped_needle_candidates(pieces);
  if (candidates.empty() || candidates.size() > 3) std::abort();
  for (const std::string& c : candidates) {
    check_similar_text(c);
    check_needle(needle::normalize_needle(c));
  }
  // The needle widens only to a whole form value.
  const std::string expanded = needle::expand_needle(needle_text, widgets);
  bool known = expanded == needle_text;
  for (const Widget& w : widgets) known = known || expanded == needle::trim_ws_nl(w.value);
  if (!known) std::abort();
  check_similar_text(needle::strip_edge_rule_tokens(needle_text));

  const Rect rects[] = {{0, 0, 2000, 2000}, {10, 690, 40, 712}, {30, 600, 31, 720}, {5, 5, 5, 5}};
  for (const Rect& r : rects) {
    check_needle(needle::text_under_words(r, page.words));
    const auto t = matching::text_of_rect(kFuzzPage, r, std::string(needle_text), widgets, pages);
    if (t) check_similar_text(*t);
    const auto u = matching::text_of_rect(kFuzzPage, r, std::nullopt, widgets, pages);
    if (u) check_similar_text(*u);
  }
  check_widget_proposals(needle_text, pages, widgets, {0, 0, 30, 8});
  const std::vector<Source> existing = {{kFuzzPage, {10, 690, 40, 712}, std::nullopt},
                                        {kFuzzPage, {0, 0, 2000, 2000}, std::string(needle_text)}};
  for (const Match& m : matching::propose_among_existing(
           needle_text, matching::trigger_key(0, {0, 0, 1, 1}), existing, widgets, pages)) {
    if (m.source != "existing" || !m.text) std::abort();
    check_similar_text(*m.text);
  }
  return 0;
}
