// Needle building. Every text is handled as a list of scalars; geometry follows one rule set:
// rectangles are [x0, y0, x1, y1] with y growing upwards, a point lies in a rectangle on its lower
// and left edges but not on its upper and right ones, and "the larger/smaller of" two floats
// ignores a NaN (std::fmax/std::fmin), so one bad coordinate never turns a comparison into noise.
#include "core/similar/needle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

#include "core/terms/normalize.h"
#include "types/merge_sort.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::similar::needle {
namespace {

using NeedleChars = std::vector<char32_t>;

// Underlines, dotted leaders and dash rules drawn with characters: fill-in blanks on forms.
constexpr bool is_rule_mark_char(char32_t c) {
  return c == U'*' || c == U'-' || c == U'.' || c == U'_' || c == U'\u2013' || c == U'\u2014' ||
         c == U'\u00B7';
}

// Shorter runs are text ("--" as a dash, ".." in "Jr.."), so a rule takes three.
constexpr size_t kMinRuleMarkChars = 3;

bool is_rule_mark(const NeedleChars& word) {
  return word.size() >= kMinRuleMarkChars && is_rule_mark_char(word.front()) &&
         std::ranges::all_of(word, [&word](char32_t c) { return c == word.front(); });
}

std::vector<NeedleChars> space_words(std::string_view text) {
  std::vector<NeedleChars> words(1);
  for (char32_t c : velmora::types::utf8_scalars(text)) {
    if (c == U' ') {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().push_back(c);
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

std::string encode_needle_chars(std::span<const char32_t> chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) velmora::types::append_utf8(out, c);
  return out;
}

// Fewer characters are initials or noise ("J.", "of"), too common to search for; only a state code
// is worth a two-letter needle.
constexpr size_t kMinNeedleChars = 3;

constexpr std::array<std::string_view, 56> kUsStateCodes = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP"};

// The standard Helvetica advance widths (Adobe core-font metrics, thousandths of the font size) of
// U+0020 to U+007E: what a viewer draws a field in when the field carries no widths of its own.
constexpr std::array<int, 95> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 0x20
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0x30
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 0x40
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 0x50
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 0x60
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // 0x70
// Every other character is taken as wide as a digit.
constexpr int kHelveticaDefaultWidth = 556;
constexpr double kHelveticaUnitsPerEm = 1000.0;

int helvetica_width(char32_t c) {
  return c >= 0x20 && c <= 0x7E ? kHelveticaWidths[c - 0x20] : kHelveticaDefaultWidth;
}

// A field without a font size is drawn at about 70 % of its height, never smaller than 8 points.
constexpr double kAutoFontHeightShare = 0.7;
constexpr double kMinAutoFontSize = 8.0;

// A drag over this share of a field's width or more means the whole field.
constexpr double kWholeFieldDragShare = 0.7;

bool is_clip_ws(char32_t c) { return velmora::types::is_unicode_space(c); }
bool is_clip_edge_punct(char32_t c) { return c == U',' || c == U';'; }

// Characters first..last of `chars` hit by [x0, x1) of the drag, laid out from `start`.
struct ClipRange {
  size_t first = 0;
  size_t last = 0;
};

std::optional<ClipRange> clip_hit_range(std::span<const char32_t> chars,
                                        std::span<const double> advances, double start,
                                        const Rect& rect) {
  std::optional<ClipRange> hit;
  double left = start;
  for (size_t i = 0; i < chars.size() && i < advances.size(); ++i) {
    const double right = left + advances[i];
    if (left < rect[2] && right > rect[0]) {
      if (!hit) hit = ClipRange{i, i};
      hit->last = i;
    }
    left = right;
  }
  return hit;
}

// Steps 5 to 7 of the clip: off the white space at both ends, out to whole words, off edge
// commas and semicolons. None when only white space was hit.
std::optional<ClipRange> widen_clip_to_words(std::span<const char32_t> chars, ClipRange r) {
  while (r.first <= r.last && is_clip_ws(chars[r.first])) ++r.first;
  while (r.last > r.first && is_clip_ws(chars[r.last])) --r.last;
  if (r.first > r.last || is_clip_ws(chars[r.first])) return std::nullopt;
  while (r.first > 0 && !is_clip_ws(chars[r.first - 1])) --r.first;
  while (r.last + 1 < chars.size() && !is_clip_ws(chars[r.last + 1])) ++r.last;
  while (r.last > r.first && is_clip_edge_punct(chars[r.last])) --r.last;
  while (r.first < r.last && is_clip_edge_punct(chars[r.first])) ++r.first;
  return r;
}

double value_start_x(const Widget& widget, double drawn_width) {
  if (widget.quadding == 1) return (widget.rect[0] + widget.rect[2]) / 2 - drawn_width / 2;
  if (widget.quadding == 2) return widget.rect[2] - drawn_width;
  return widget.rect[0];
}

bool is_wrap_hyphen(char32_t c) { return c == U'-' || c == U'\u2010' || c == U'\u00AD'; }

enum class WrapJoin { kKeepHyphen, kDropHyphen, kPlain };

std::string join_wrapped_pieces(std::span<const NeedleChars> pieces, WrapJoin kind) {
  NeedleChars out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) {
      if (kind != WrapJoin::kPlain && !out.empty() && is_wrap_hyphen(out.back())) {
        if (kind == WrapJoin::kDropHyphen) out.pop_back();
      } else {
        out.push_back(U' ');
      }
    }
    out.insert(out.end(), pieces[k].begin(), pieces[k].end());
  }
  return encode_needle_chars(out);
}

double vertical_centre(const Rect& r) { return (r[1] + r[3]) / 2; }

}  // namespace

size_t char_count(std::string_view text) { return velmora::types::utf8_scalars(text).size(); }

std::string_view trim_ws_nl(std::string_view text) {
  return velmora::types::trim_unicode_space(text);
}

std::u32string lower_key_char(char32_t c) {
  if (c < 0x80) return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c);
  // Lower-casing a text as a whole turns a word-final capital sigma into U+03C2 and any other into
  // U+03C3, so the same word lower-cases differently by what follows it and a needle could miss
  // its own occurrence. Each character is mapped alone and the two sigmas are one letter here.
  if (c == U'\u03C2') return U"\u03C3";
  std::string one;
  velmora::types::append_utf8(one, c);
  const std::vector<char32_t> lower =
      velmora::types::utf8_scalars(velmora::types::to_lower_full(one));
  if (lower.empty()) return std::u32string(1, c);
  std::u32string out(lower.begin(), lower.end());
  std::ranges::replace(out, U'\u03C2', U'\u03C3');
  return out;
}

std::string lower_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : velmora::types::utf8_scalars(text)) {
    for (char32_t l : lower_key_char(c)) velmora::types::append_utf8(out, l);
  }
  return out;
}

Rect word_rect(const WireWord& word) { return {word.x0, word.y0, word.x1, word.y1}; }

bool holds_point(const Rect& rect, double x, double y) {
  return rect[0] <= x && x < rect[2] && rect[1] <= y && y < rect[3];
}

bool has_positive_area(const Rect& rect) { return rect[2] - rect[0] > 0 && rect[3] - rect[1] > 0; }

double overlap_area(const Rect& a, const Rect& b) {
  const double w = std::fmin(a[2], b[2]) - std::fmax(a[0], b[0]);
  const double h = std::fmin(a[3], b[3]) - std::fmax(a[1], b[1]);
  return w > 0 && h > 0 ? w * h : 0.0;
}

bool reads_before(const Rect& a, const Rect& b) {
  const double ca = vertical_centre(a);
  const double cb = vertical_centre(b);
  const double band = std::fmax(a[3] - a[1], b[3] - b[1]) / 2;
  if (std::fabs(ca - cb) > band) return ca > cb;
  return a[0] < b[0];
}

std::vector<size_t> reading_order(std::span<const Rect> rects) {
  std::vector<size_t> order(rects.size());
  std::iota(order.begin(), order.end(), size_t{0});
  velmora::types::stable_merge_sort(
      order, [rects](size_t a, size_t b) { return reads_before(rects[a], rects[b]); });
  return order;
}

std::optional<std::string> normalize_needle(std::string_view text) {
  std::string t = terms::normalize::collapse_whitespace(text);
  t = strip_edge_rule_tokens(t);
  t = terms::normalize::strip_edge_wrappers(t);
  if (char_count(t) >= kMinNeedleChars || is_us_state_code(t)) return t;
  return std::nullopt;
}

bool is_rule(std::string_view token) {
  const NeedleChars chars = velmora::types::utf8_scalars(token);
  return is_rule_mark(chars);
}

std::string strip_edge_rule_tokens(std::string_view text) {
  const auto words = space_words(text);
  size_t lo = 0;
  size_t hi = words.size();
  while (lo < hi && is_rule_mark(words[lo])) ++lo;
  while (hi > lo && is_rule_mark(words[hi - 1])) --hi;
  std::string out;
  out.reserve(text.size());
  for (size_t k = lo; k < hi; ++k) {
    if (k > lo) out.push_back(' ');
    out += encode_needle_chars(words[k]);
  }
  return out;
}

bool is_us_state_code(std::string_view text) {
  return std::ranges::find(kUsStateCodes, text) != kUsStateCodes.end();
}

std::string expand_needle(std::string_view needle, std::span<const Widget> widgets) {
  const std::string_view trimmed = trim_ws_nl(needle);
  if (char_count(trimmed) < kMinNeedleChars) return std::string(needle);
  const std::string key = lower_key(trimmed);
  std::vector<std::string> seen_keys;
  std::string_view only_value;
  for (const Widget& widget : widgets) {
    const std::string_view value = trim_ws_nl(widget.value);
    if (value.empty()) continue;
    std::string value_key = lower_key(value);
    if (value_key == key || value_key.find(key) == std::string::npos) continue;
    if (std::ranges::find(seen_keys, value_key) != seen_keys.end()) continue;
    seen_keys.push_back(std::move(value_key));
    only_value = value;
  }
  return seen_keys.size() == 1 ? std::string(only_value) : std::string(needle);
}

std::optional<std::string> text_under_words(const Rect& rect, std::span<const WireWord> words) {
  std::vector<const WireWord*> inside;
  const WireWord* best = nullptr;
  double best_area = 0;
  const bool positive = has_positive_area(rect);
  for (const WireWord& word : words) {
    if (word.text.empty()) continue;
    const Rect box = word_rect(word);
    if (positive && holds_point(rect, (box[0] + box[2]) / 2, vertical_centre(box))) {
      inside.push_back(&word);
    }
    // Strictly larger only: the first word in list order wins a tie.
    const double area = overlap_area(box, rect);
    if (area > best_area) {
      best_area = area;
      best = &word;
    }
  }
  if (!inside.empty()) {
    velmora::types::stable_merge_sort(inside, [](const WireWord* a, const WireWord* b) {
      return reads_before(word_rect(*a), word_rect(*b));
    });
    std::string joined;
    for (size_t k = 0; k < inside.size(); ++k) {
      if (k > 0) joined.push_back(' ');
      joined += inside[k]->text;
    }
    return normalize_needle(joined);
  }
  if (best == nullptr) return std::nullopt;
  return normalize_needle(best->text);
}

std::vector<double> char_advances(const Widget& widget) {
  const std::vector<char32_t> chars = velmora::types::utf8_scalars(widget.value);
  if (widget.advances && widget.advances->size() == chars.size()) return *widget.advances;
  const double size =
      widget.font_size
          ? *widget.font_size
          : std::fmax(kAutoFontHeightShare * (widget.rect[3] - widget.rect[1]), kMinAutoFontSize);
  std::vector<double> out;
  out.reserve(chars.size());
  for (char32_t c : chars) out.push_back(size * helvetica_width(c) / kHelveticaUnitsPerEm);
  return out;
}

std::optional<std::string> sub_clip_widget_value(const Widget& widget, const Rect& rect) {
  const double field_width = widget.rect[2] - widget.rect[0];
  const double drag_width = rect[2] - rect[0];
  if (!(field_width > 0 && drag_width > 0 && drag_width / field_width < kWholeFieldDragShare)) {
    return std::nullopt;
  }
  const std::vector<char32_t> chars = velmora::types::utf8_scalars(widget.value);
  const std::vector<double> advances = char_advances(widget);
  const double drawn = widget.rendered_width
                           ? *widget.rendered_width
                           : std::accumulate(advances.begin(), advances.end(), 0.0);
  if (!(drawn > 0)) return std::nullopt;
  const auto hit = clip_hit_range(chars, advances, value_start_x(widget, drawn), rect);
  if (!hit) return std::nullopt;
  const auto words = widen_clip_to_words(chars, *hit);
  if (!words) return std::nullopt;
  const std::string piece = encode_needle_chars(
      std::span<const char32_t>(chars).subspan(words->first, words->last - words->first + 1));
  const std::string_view trimmed = trim_ws_nl(piece);
  if (char_count(trimmed) < kMinNeedleChars || trimmed == widget.value) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> text_under_widget(const Widget& widget, const Rect& rect) {
  const std::string_view value = trim_ws_nl(widget.value);
  if (value.empty()) return std::nullopt;
  if (const auto clipped = sub_clip_widget_value(widget, rect)) return normalize_needle(*clipped);
  return normalize_needle(value);
}

std::vector<std::string> wrapped_needle_candidates(std::span<const std::string> pieces) {
  std::vector<NeedleChars> chars;
  chars.reserve(pieces.size());
  for (const std::string& piece : pieces) chars.push_back(velmora::types::utf8_scalars(piece));
  std::vector<std::string> out;
  for (WrapJoin kind : {WrapJoin::kKeepHyphen, WrapJoin::kDropHyphen, WrapJoin::kPlain}) {
    std::string joined = join_wrapped_pieces(chars, kind);
    if (std::ranges::find(out, joined) == out.end()) out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace velmora::core::similar::needle
