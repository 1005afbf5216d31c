/*
 * Turns one detection on a page into the rectangles that cover its printed copies.
 * line_rects_for_detection_in maps the reported byte range when the page text there agrees with
 * the value, then searches the page literally and, where the type allows, without white space and
 * by digits alone. Accepted ranges go through map_range, which widens them to tokens and cuts the
 * touching spans with clip_span, or takes the boxes of odd spans instead. The pieces are banded by
 * line and joined over small gaps, and dedup_rects drops repeats. DmCall holds one call's state;
 * the odd spans it defers must be added after mapping, as both entry points do.
 */
#include "orchestrator/passes/detmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/filters/institution_contact.h"
#include "orchestrator/forensics/leaksweep_email.h"
#include "orchestrator/passes/crossref_words.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::detmap {

namespace {

// Slanted text: the smaller spread of the character centres is at least this share of the larger.
constexpr float kDiagonalSpreadRatio = 0.25F;
// A span slants when its character centres rise across it by more than this share of the mean
// character height while they also spread along it: the value is cut out of such a span by its
// own characters, since the span's box holds its neighbours too.
constexpr float kSlantMinRiseShare = 0.5F;
// The line kind of a slanted value's rectangle: its removal band is not narrowed across the
// line, which only an axis-aligned line has.
constexpr uint8_t kSlantedLineKind = 2;
// A single-token value's span is oversized above this height and above this many line heights.
constexpr float kOversizedMinHeight = 60.0F;
constexpr float kOversizedLineFactor = 4.0F;
// Characters clip a span only when their extent covers at least this share of it.
constexpr float kClipCoverShare = 0.5F;
// A piece joins a band whose key lies within this share of its thickness.
constexpr float kBandKeyShare = 0.6F;
// A stacked column: mean character width at least this share of the span's width.
constexpr float kColumnCharShare = 0.7F;
// OCR word clipping widens its cut by this many character widths each side.
constexpr float kOcrClipMargin = 1.5F;
// The colon-label exception moves a left edge only by at least this much.
constexpr float kLabelEdgeMinShift = 0.01F;

// Types whose bars are cut down to the value's own token. For a type outside this list map_range
// covers the touching spans whole, so dropping an entry here makes its bars larger, not smaller.
constexpr std::array<std::string_view, 17> kMappedTypes = {"EIN",
                                                           "US_SSN",
                                                           "PERSON",
                                                           "US_ITIN",
                                                           "LOCATION",
                                                           "LABELED_ID",
                                                           "MEDICAL_ID",
                                                           "US_ADDRESS",
                                                           "NATIONAL_ID",
                                                           "CREDIT_CARD",
                                                           "PHONE_NUMBER",
                                                           "BANK_ACCOUNT",
                                                           "EMAIL_ADDRESS",
                                                           "DATE_OF_BIRTH",
                                                           "ROUTING_NUMBER",
                                                           "US_BANK_NUMBER",
                                                           "US_DRIVER_LICENSE"};
// Mapped types that still get whole spans when two single-character words stand beside the token,
// see single_char_neighbours.
constexpr std::array<std::string_view, 4> kContextualTypes = {"PERSON", "LOCATION", "US_ADDRESS",
                                                              "DATE_OF_BIRTH"};
// Types for which the digit phase looks for the same digits under other separators.
constexpr std::array<std::string_view, 11> kDigitTypes = {
    "EIN",         "US_SSN",       "US_ITIN",      "LABELED_ID",     "MEDICAL_ID",    "NATIONAL_ID",
    "CREDIT_CARD", "BANK_ACCOUNT", "PHONE_NUMBER", "US_BANK_NUMBER", "ROUTING_NUMBER"};

template <size_t N>
bool dm_in_list(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
bool dm_is_address_type(std::string_view t) { return t == "LOCATION" || t == "US_ADDRESS"; }

bool dm_is_digit(char c) { return c >= '0' && c <= '9'; }
bool dm_is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Just these four bytes end a token: a no-break space or another Unicode space does not, unlike in
// dm_words, which splits at those too.
bool dm_is_token_boundary(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// A sort key with NaN last, so that comparisons stay a strict weak order.
float dm_key(float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; }

// Walks back to the byte after the nearest boundary: in "ID 12-34" offset 5 gives 3. Stepping by
// bytes cannot stop inside a UTF-8 character, because the boundaries are ASCII and continuation
// bytes are not.
uint64_t dm_token_start(std::string_view text, uint64_t at) {
  at = std::min<uint64_t>(at, text.size());
  while (at > 0 && !dm_is_token_boundary(text[at - 1])) --at;
  return at;
}
// The byte at `at` is itself tested, so an end that already lies on a boundary or at the end of
// the text comes back unmoved.
uint64_t dm_token_end(std::string_view text, uint64_t at) {
  at = std::min<uint64_t>(at, text.size());
  while (at < text.size() && !dm_is_token_boundary(text[at])) ++at;
  return at;
}

// The start of the character that ends before `at`.
uint64_t dm_prev_char(std::string_view text, uint64_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && types::is_utf8_continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}

// Punctuation that map_range may peel off a token around the value. Hyphen and slash are not in
// the set, so parts joined to the value by them stay under the bar.
bool dm_is_edge_punct(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'<':
    case U'>':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'\u2018':
    case U'\u2019':
    case U'\u201C':
    case U'\u201D':
      return true;
    default:
      return false;
  }
}

// The union of the finite character boxes of a span, or nothing.
std::optional<SpanBox> dm_finite_char_union(const FlatSpan& s) {
  std::optional<SpanBox> out;
  for (const CharBox& c : s.chars) {
    if (!char_is_finite(c)) continue;
    if (!out) {
      out = SpanBox{c.x0, c.y0, c.x1, c.y1};
    } else {
      out->x0 = std::min(out->x0, c.x0);
      out->y0 = std::min(out->y0, c.y0);
      out->x1 = std::max(out->x1, c.x1);
      out->y1 = std::max(out->y1, c.y1);
    }
  }
  return out;
}

// Compares how far the character centres spread each way. Ten characters 6 wide and 10 high whose
// centres span 54 across and 20 down are diagonal: 54 > 6, 20 > 10 and 20 >= 0.25 * 54 = 13.5.
// With 12 down the last test fails and only dm_is_slanted catches the span.
bool dm_is_diagonal(const FlatSpan& s) {
  if (s.chars.size() < 3) return false;
  float cx_lo = std::numeric_limits<float>::infinity(), cx_hi = -cx_lo, cy_lo = cx_lo,
        cy_hi = -cx_lo;
  double wsum = 0, hsum = 0;
  for (const CharBox& c : s.chars) {
    const float cx = (c.x0 + c.x1) / 2, cy = (c.y0 + c.y1) / 2;
    cx_lo = std::min(cx_lo, cx);
    cx_hi = std::max(cx_hi, cx);
    cy_lo = std::min(cy_lo, cy);
    cy_hi = std::max(cy_hi, cy);
    wsum += c.x1 - c.x0;
    hsum += c.y1 - c.y0;
  }
  const double n = static_cast<double>(s.chars.size());
  const double sx = cx_hi - cx_lo, sy = cy_hi - cy_lo;
  // A NaN coordinate makes a mean NaN, its comparison false and the span not diagonal.
  return sx > wsum / n && sy > hsum / n &&
         std::min(sx, sy) >= kDiagonalSpreadRatio * std::max(sx, sy);
}

// Whether the span's characters climb or fall along it (text set at an angle, not in a column):
// both spreads of their centres are above the mean character width and the rise is above
// kSlantMinRiseShare of the mean height.
bool dm_is_slanted(const FlatSpan& s) {
  if (s.chars.size() < 2) return false;
  float cx_lo = std::numeric_limits<float>::infinity(), cx_hi = -cx_lo, cy_lo = cx_lo,
        cy_hi = -cx_lo;
  double wsum = 0, hsum = 0;
  for (const CharBox& c : s.chars) {
    // One character without finite geometry makes the slope unknown, so the span is treated as not
    // slanted.
    if (!char_is_finite(c)) return false;
    cx_lo = std::min(cx_lo, (c.x0 + c.x1) / 2);
    cx_hi = std::max(cx_hi, (c.x0 + c.x1) / 2);
    cy_lo = std::min(cy_lo, (c.y0 + c.y1) / 2);
    cy_hi = std::max(cy_hi, (c.y0 + c.y1) / 2);
    wsum += c.x1 - c.x0;
    hsum += c.y1 - c.y0;
  }
  const double n = static_cast<double>(s.chars.size());
  // With characters 6 wide and 10 high, a rise of 8 over a run of 54 is a slant (8 > 5). A
  // straight column fails the first test, since its centres hardly spread sideways.
  return cx_hi - cx_lo > wsum / n && cy_hi - cy_lo > kSlantMinRiseShare * hsum / n;
}

// The union of the boxes of the span's characters that meet [a, b), or nothing.
std::optional<SpanBox> dm_char_union_in(const FlatSpan& s, uint64_t a, uint64_t b) {
  std::optional<SpanBox> out;
  for (size_t i = 0; i < s.chars.size(); ++i) {
    const CharBox& c = s.chars[i];
    const uint64_t cs = c.byte_offset;
    // Characters store only their start, so each one ends where the next begins and the last ends
    // with the span. Starts 100, 101, 103 in a span ending at 104 give the middle character bytes
    // 101 to 103.
    const uint64_t ce = i + 1 < s.chars.size() ? s.chars[i + 1].byte_offset : s.byte_end;
    if (!(cs < b && ce > a) || !char_is_finite(c)) continue;
    if (!out) {
      out = SpanBox{c.x0, c.y0, c.x1, c.y1};
      continue;
    }
    out->x0 = std::min(out->x0, c.x0);
    out->y0 = std::min(out->y0, c.y0);
    out->x1 = std::max(out->x1, c.x1);
    out->y1 = std::max(out->y1, c.y1);
  }
  return out;
}

SpanBox dm_clip(const FlatSpan& span, uint64_t a, uint64_t b);

// The clipped box of a span when it is finite, else the union of its finite characters, else
// nothing (no bar is ever made of a non-finite coordinate).
std::optional<SpanBox> dm_finite_clip(const FlatSpan& span, uint64_t a, uint64_t b) {
  // clip_span copies at least one axis of the span's box into its result, so a non-finite box
  // comes through the clip. The fallback then covers the finite characters of the whole span, not
  // just those of [a, b).
  const SpanBox box = dm_clip(span, a, b);
  if (box_is_finite(box)) return box;
  return dm_finite_char_union(span);
}

// The state of one mapping call.
struct DmCall {
  PageIndex& index;
  const DetSpan& det;
  // The detection's text without surrounding white space; the flags below are computed from it by
  // the two entry points before any mapping.
  std::string_view t;
  // No white space inside the value; only then can a span count as oversized.
  bool single_token = false;
  // Decides in odd_boxes whether a large odd span is painted at once or deferred.
  bool has_digit = false;
  std::optional<float> line_height;
  // Odd spans left out of a range because the value holds no digit; painted whole at the end so
  // that no copy of the value stays readable (at the cost of a larger bar).
  std::vector<std::pair<const FlatSpan*, SpanBox>> deferred;
  // A span of the range had no finite geometry at all.
  bool unpaintable = false;

  // Odd and regular spans are complements, so a span is handled by exactly one of odd_boxes and
  // regular_spans. The oversized test needs both limits: at a line height of 12 a span 70 high is
  // odd (above 60 and 48), at a line height of 20 it is not (below 80).
  [[nodiscard]] bool is_odd(const FlatSpan& s) const {
    if (!box_is_finite(s.bbox)) return true;
    if (dm_is_diagonal(s) || dm_is_slanted(s)) return true;
    if (!single_token || !line_height) return false;
    const float h = span_height(s);
    return h > kOversizedMinHeight && h > kOversizedLineFactor * *line_height;
  }

  // Step 3: the whole boxes of the odd spans of [a, b).
  std::vector<LineRect> odd_boxes(uint64_t a, uint64_t b) {
    std::vector<LineRect> out;
    for (const FlatSpan* s : index.spans_in(a, b)) {
      if (!is_odd(*s)) continue;
      // Slanted text keeps its neighbours: the bar covers the boxes of the value's own
      // characters, all of their height (no narrowing across a line that has no one height). A
      // span that is the value alone goes as a whole, as before.
      if (box_is_finite(s->bbox) && (dm_is_diagonal(*s) || dm_is_slanted(*s))) {
        const std::optional<SpanBox> own = dm_char_union_in(*s, a, b);
        // When the characters of the range fill the span's box exactly, the code falls through and
        // the box is treated like any other odd one, with kind 0 instead of the slanted kind.
        if (own && box_is_finite(*own) && !(*own == s->bbox)) {
          out.push_back(LineRect{own->x0, own->y0, own->x1, own->y1, 0, kSlantedLineKind});
          continue;
        }
      }
      std::optional<SpanBox> box =
          box_is_finite(s->bbox) ? std::optional(s->bbox) : dm_finite_char_union(*s);
      if (!box) {
        // Remembered for the end of line_rects_for_detection_in, which reports Refused instead of
        // Unmapped if nothing else could be painted either.
        unpaintable = true;
        continue;
      }
      const float extent = std::max(box->x1 - box->x0, box->y1 - box->y0);
      // A digit in the value accepts a box of any size; without one the longer side may be at most
      // kOddSpanMaxExtent. A deferred span adds nothing to `out`, so the list can come back empty
      // and map_range goes on to the regular spans.
      if (has_digit || extent <= kOddSpanMaxExtent) {
        out.push_back(LineRect{box->x0, box->y0, box->x1, box->y1, 0, 0});
      } else if (std::none_of(deferred.begin(), deferred.end(),
                              [&](const auto& d) { return d.first == s; })) {
        deferred.emplace_back(s, *box);
      }
    }
    return out;
  }

  std::vector<const FlatSpan*> regular_spans(uint64_t a, uint64_t b) {
    std::vector<const FlatSpan*> out;
    for (const FlatSpan* s : index.spans_in(a, b)) {
      if (!is_odd(*s)) out.push_back(s);
    }
    return out;
  }

  [[nodiscard]] bool single_char_neighbours(uint64_t g, uint64_t h) const;
  std::vector<LineRect> map_range(uint64_t a, uint64_t b);
};

// Whether the two nearest words on one side of the token are both single characters.
bool dm_two_single_words(std::vector<std::string_view> words) {
  if (words.size() < 2) return false;
  // Lengths are counted in characters, so an accented letter of two bytes is still a single one.
  // The words must come nearest first.
  return types::utf8_length(words[0]) == 1 && types::utf8_length(words[1]) == 1;
}

// The views point into `s` and are valid only while its bytes live. Leading, trailing and repeated
// spaces give no empty words.
std::vector<std::string_view> dm_words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && types::is_unicode_space(pageindex::decode_at(s, i).cp))
      i += pageindex::decode_at(s, i).len;
    const size_t w = i;
    while (i < s.size() && !types::is_unicode_space(pageindex::decode_at(s, i).cp))
      i += pageindex::decode_at(s, i).len;
    if (i > w) out.push_back(s.substr(w, i - w));
  }
  return out;
}

// Looks at the line of the token [g, h) only. In "J O SMITH" the words before SMITH are reversed
// to "O", "J", both single, so map_range covers whole spans there instead of cutting out one
// token.
bool DmCall::single_char_neighbours(uint64_t g, uint64_t h) const {
  const std::string_view text = index.text();
  // At offset 0, g - 1 would wrap to the largest value and rfind would search the whole text
  // instead of nothing.
  const size_t nl = g == 0 ? std::string_view::npos : text.rfind('\n', g - 1);
  const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  size_t line_end = text.find('\n', h);
  if (line_end == std::string_view::npos) line_end = text.size();
  std::vector<std::string_view> before = dm_words(text.substr(line_start, g - line_start));
  std::reverse(before.begin(), before.end());
  return dm_two_single_words(std::move(before)) ||
         dm_two_single_words(dm_words(text.substr(h, line_end - h)));
}

// Rectangles for one byte range, in this order: clamp to the page, widen to the surrounding
// tokens, return the odd boxes if there are any, otherwise cut or cover the regular spans. An
// empty result means that nothing regular touches the range and that odd spans, if present, were
// deferred or had no geometry.
std::vector<LineRect> DmCall::map_range(uint64_t a, uint64_t b) {
  const std::string_view text = index.text();
  a = std::min<uint64_t>(a, text.size());
  b = std::min<uint64_t>(b, text.size());
  uint64_t g = dm_token_start(text, a);
  uint64_t h = dm_token_end(text, b);
  // Odd spans are looked up with the unwidened range, so a slanted value is not stretched over its
  // neighbours. If they yield a box, the regular spans of the range are not mapped.
  if (auto odd = odd_boxes(a, b); !odd.empty()) return odd;
  const std::vector<const FlatSpan*> spans = regular_spans(g, h);
  if (spans.empty()) return {};
  const std::string_view type = det.entity_type;
  const bool whole = !dm_in_list(kMappedTypes, type) ||
                     (dm_in_list(kContextualTypes, type) && single_char_neighbours(g, h));
  std::vector<ClippedPiece> pieces;
  if (!whole) {
    // Peels punctuation off the token's ends, but never into [a, b). For "Smith" in "(Smith)," the
    // token is 0 to 8 and the value 1 to 6: h steps 8, 7, 6 and g steps 0, 1. In "Smith-Jones" the
    // loop stops at the final letter, so the joined part stays covered.
    while (h > b) {
      const uint64_t p = dm_prev_char(text, h);
      if (!dm_is_edge_punct(pageindex::decode_at(text, p).cp)) break;
      h = p;
    }
    while (g < a) {
      const pageindex::Utf8Char c = pageindex::decode_at(text, g);
      if (!dm_is_edge_punct(c.cp)) break;
      g += c.len;
    }
    for (const FlatSpan* s : spans) {
      // Regular spans have finite boxes, otherwise is_odd would have taken them, so the clip needs
      // no fallback to the characters.
      const SpanBox box = clip_span(*s, g, h);
      pieces.push_back(ClippedPiece{box.x0, box.y0, box.x1, box.y1, span_is_rotated(*s)});
    }
    return group_clipped(std::move(pieces));
  }
  // From here the spans are covered whole; lo and hi follow the bytes they reach, so that the
  // tokens cut off at either end can be completed below.
  uint64_t lo = std::numeric_limits<uint64_t>::max(), hi = 0;
  for (const FlatSpan* s : spans) {
    SpanBox box = s->bbox;
    // When the token starts inside the span and the text before it ends in a colon, the left edge
    // moves to the token. In "Account: AB12" the label stays readable and the bar begins at
    // "AB12". Without a colon the text before the token is covered too.
    if (g > s->byte_start && g < s->byte_end) {
      const auto before = pageindex::checked_slice(text, s->byte_start, g);
      const std::string_view label =
          before ? types::trim_unicode_space(*before) : std::string_view{};
      if (!label.empty() && label.back() == ':') {
        const SpanBox cut = clip_span(*s, g, s->byte_end);
        if (std::fabs(cut.x0 - box.x0) >= kLabelEdgeMinShift) box.x0 = cut.x0;
      }
    }
    pieces.push_back(ClippedPiece{box.x0, box.y0, box.x1, box.y1, span_is_rotated(*s)});
    lo = std::min(lo, s->byte_start);
    hi = std::max(hi, s->byte_end);
  }
  // A span may begin or end in the middle of a token. Each round moves lo and hi out to the token
  // ends and adds the parts of the spans lying there; the loop stops once neither end moves.
  for (int round = 0; round < kWholeSpanExtendRounds; ++round) {
    const uint64_t lo2 = dm_token_start(text, lo), hi2 = dm_token_end(text, hi);
    if (lo2 == lo && hi2 == hi) break;
    if (lo2 < lo) {
      for (const FlatSpan* s : index.spans_in(lo2, lo)) {
        // This lookup does not filter out odd spans, so a box may be non-finite here and has to
        // pass through dm_finite_clip.
        if (auto box = dm_finite_clip(*s, lo2, lo)) {
          pieces.push_back(ClippedPiece{box->x0, box->y0, box->x1, box->y1, span_is_rotated(*s)});
        }
      }
      lo = lo2;
    }
    if (hi2 > hi) {
      for (const FlatSpan* s : index.spans_in(hi, hi2)) {
        if (auto box = dm_finite_clip(*s, hi, hi2)) {
          pieces.push_back(ClippedPiece{box->x0, box->y0, box->x1, box->y1, span_is_rotated(*s)});
        }
      }
      hi = hi2;
    }
  }
  return group_clipped(std::move(pieces));
}

// The address rules of the literal phase for an occurrence [s, e); nothing when it is rejected.
std::optional<std::pair<uint64_t, uint64_t>> dm_address_occurrence(std::string_view text,
                                                                   std::string_view t, uint64_t s,
                                                                   uint64_t e) {
  // An empty or out-of-range occurrence is passed on unchanged, which keeps the reads of text[e -
  // 1] and text[s] below within bounds.
  if (!(s < e && e <= text.size())) return std::pair{s, e};
  // A digit on both sides of the start means the number goes on to the left: "12 Main St" inside
  // "412 Main St" is another address.
  if (s > 0 && s < text.size() && dm_is_digit(text[s]) && dm_is_digit(text[s - 1]))
    return std::nullopt;
  auto all_digits = [](std::string_view v) { return std::all_of(v.begin(), v.end(), dm_is_digit); };
  // Tests the detected value, not the page: five digits, or five, a hyphen and four. A ZIP on its
  // own keeps its end and skips the extension and the ownership test.
  const bool zip_shaped =
      (t.size() == 5 && all_digits(t)) ||
      (t.size() == 10 && all_digits(t.substr(0, 5)) && t[5] == '-' && all_digits(t.substr(6)));
  if (zip_shaped) return std::pair{s, e};
  if (dm_is_digit(text[e - 1]) && e < text.size() && text[e] == '-' && e + 1 < text.size()) {
    uint64_t k = e + 1;
    while (k < text.size() && dm_is_digit(text[k])) ++k;
    // Takes in a ZIP extension printed behind an address that ends in a digit: "62704" followed by
    // "-1234" moves the end by 5. A run of three or five digits is no extension and leaves the end
    // alone.
    if (k - (e + 1) == 4) {
      const uint64_t e2 = e + 5;
      auto owner = core::institution_contact::address_owner(text, s);
      // An ownership test that could not finish keeps the occurrence: painting a person's address
      // by mistake costs a bar, leaving it costs a leak.
      if (owner && owner->has_value() && **owner) return std::nullopt;
      return std::pair{s, e2};
    }
  }
  return std::pair{s, e};
}

SpanBox dm_clip(const FlatSpan& span, uint64_t a, uint64_t b) { return clip_span(span, a, b); }

}  // namespace

// Cuts a span's box to the bytes [a, b) along its reading direction. Character boxes give the cut
// when the span has them; otherwise equal character widths are assumed and the cut is widened.
// When neither gives a usable result the whole box is returned, so the answer may cover too much
// but is not empty for want of data.
SpanBox clip_span(const FlatSpan& span, uint64_t a, uint64_t b) {
  const SpanBox whole = span.bbox;
  if (span.byte_start >= a && span.byte_end <= b) return whole;
  const float w = whole.x1 - whole.x0, h = whole.y1 - whole.y0;
  if (!span.chars.empty()) {
    float ex_lo = std::numeric_limits<float>::infinity(), ex_hi = -ex_lo, ey_lo = ex_lo,
          ey_hi = -ex_lo;
    for (const CharBox& c : span.chars) {
      if (!char_is_finite(c)) continue;
      ex_lo = std::min(ex_lo, c.x0);
      ex_hi = std::max(ex_hi, c.x1);
      ey_lo = std::min(ey_lo, c.y0);
      ey_hi = std::max(ey_hi, c.y1);
    }
    // With no finite character both extents are minus infinity, neither direction holds and the
    // whole box is returned.
    const float ex = ex_hi - ex_lo, ey = ey_hi - ey_lo;
    // The characters must cover enough of the box to be trusted as its layout: in a span 100 wide
    // and 12 high an extent of 60 allows the cut, one of 40 does not. Square boxes have no
    // direction and stay whole.
    const bool horizontal = ex >= kClipCoverShare * std::max(w, 1.0F) && w > h;
    const bool vertical = !horizontal && h > w && ey >= kClipCoverShare * std::max(h, 1.0F);
    if (!horizontal && !vertical) return whole;
    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    for (size_t i = 0; i < span.chars.size(); ++i) {
      const CharBox& c = span.chars[i];
      const uint64_t cs = c.byte_offset;
      const uint64_t ce = i + 1 < span.chars.size() ? span.chars[i + 1].byte_offset : span.byte_end;
      if (!(cs < b && ce > a) || !char_is_finite(c)) continue;
      lo = std::min(lo, horizontal ? c.x0 : c.y0);
      hi = std::max(hi, horizontal ? c.x1 : c.y1);
    }
    // No finite character met the range, or its extent is nil. The whole box is used, since an
    // inverted one would cover nothing.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return whole;
    // Only the reading axis is cut; across it the span keeps its full thickness.
    return horizontal ? SpanBox{lo, whole.y0, hi, whole.y1} : SpanBox{whole.x0, lo, whole.x1, hi};
  }
  // Written as negations so that a NaN width also returns the whole box. An upright span without
  // character boxes is not cut.
  if (!(w >= 1.0F) || !(w > h)) return whole;
  std::vector<uint64_t> starts;  // byte offsets of the span's characters, relative to byte_start
  for (size_t i = 0; i < span.text.size(); i += pageindex::decode_at(span.text, i).len)
    starts.push_back(i);
  const uint64_t n = starts.size();
  const float cw = w / static_cast<float>(std::max<uint64_t>(n, 1));
  // Counts the characters that start before a page offset, which turns a byte offset into a
  // character index.
  auto begins_before = [&](uint64_t off) {
    uint64_t k = 0;
    while (k < n && span.byte_start + starts[k] < off) ++k;
    return k;
  };
  uint64_t ia = begins_before(a);
  // Keeps at least one character in the cut even when the range is empty or lies between two
  // character starts. ib can then exceed n, which the loop below and the clamp to the box's right
  // edge allow for.
  uint64_t ib = std::max(begins_before(b), ia + 1);
  auto is_space_at = [&](uint64_t k) {
    return types::is_unicode_space(pageindex::decode_at(span.text, starts[k]).cp);
  };
  while (ia > 0 && ia <= n && !is_space_at(ia - 1)) --ia;
  while (ib < n && !is_space_at(ib)) ++ib;
  // Once widened to whole words, the cut gets its margin. "Jane Smith" in a box from 0 to 100 has
  // 10 units per character, so "Smith" (5 to 10) gives 35 to 115, clamped to 100. The margin
  // absorbs the error of assuming equal widths.
  const float x0 = std::max(whole.x0 + cw * (static_cast<float>(ia) - kOcrClipMargin), whole.x0);
  const float x1 = std::min(whole.x0 + cw * (static_cast<float>(ib) + kOcrClipMargin), whole.x1);
  if (!(x1 > x0)) return whole;
  return SpanBox{x0, whole.y0, x1, whole.y1};
}

namespace {

// Pieces that share one line or column. The key is the centre of the first piece and does not move
// as others join, so a band cannot drift down the page.
struct DmBand {
  float key = 0;
  bool vertical = false;
  std::vector<SpanBox> boxes;
};

// Joins the first band of the same direction that is near enough, measured by the new piece's own
// thickness: at thickness 10 a centre of 105 joins key 100 (5 <= 6), while 107 opens a new band.
void dm_band_piece(std::vector<DmBand>& bands, const SpanBox& b, bool vertical) {
  const float thick = vertical ? b.x1 - b.x0 : b.y1 - b.y0;
  const float centre = vertical ? (b.x0 + b.x1) / 2 : (b.y0 + b.y1) / 2;
  const float reach = kBandKeyShare * std::max(thick, 1.0F);
  for (DmBand& band : bands) {
    if (band.vertical == vertical && std::fabs(band.key - centre) <= reach) {
      band.boxes.push_back(b);
      return;
    }
  }
  bands.push_back(DmBand{centre, vertical, {b}});
}

// Emits horizontal bands as kind 0 before vertical ones as kind 1. The boxes are moved out, so
// `bands` must not be read afterwards.
void dm_emit_bands(std::vector<DmBand>& bands, std::vector<LineRect>& out) {
  for (DmBand& band : bands) {
    if (!band.vertical) band_to_segment_rects(std::move(band.boxes), false, 0, out);
  }
  for (DmBand& band : bands) {
    if (band.vertical) band_to_segment_rects(std::move(band.boxes), true, 1, out);
  }
}

}  // namespace

// Sorting by y0, then x0, makes the first piece of each line fix the band's key, so the grouping
// does not depend on the order in which spans were found, except among equal corners.
std::vector<LineRect> group_clipped(std::vector<ClippedPiece> pieces) {
  std::stable_sort(pieces.begin(), pieces.end(), [](const ClippedPiece& l, const ClippedPiece& r) {
    if (dm_key(l.y0) != dm_key(r.y0)) return dm_key(l.y0) < dm_key(r.y0);
    return dm_key(l.x0) < dm_key(r.x0);
  });
  std::vector<DmBand> bands;
  for (const ClippedPiece& p : pieces)
    dm_band_piece(bands, SpanBox{p.x0, p.y0, p.x1, p.y1}, p.rotated);
  std::vector<LineRect> out;
  dm_emit_bands(bands, out);
  return out;
}

// Joins the boxes of one band into as few rectangles as the gaps allow and appends them to `out`.
// The occurrence number is set to 0 here; line_rects_for_detection_in numbers them later.
void band_to_segment_rects(std::vector<SpanBox> band, bool vertical, uint8_t kind,
                           std::vector<LineRect>& out) {
  if (band.empty()) return;
  std::stable_sort(band.begin(), band.end(), [vertical](const SpanBox& l, const SpanBox& r) {
    return vertical ? dm_key(l.y0) < dm_key(r.y0) : dm_key(l.x0) < dm_key(r.x0);
  });
  auto thickness = [vertical](const SpanBox& b) { return vertical ? b.x1 - b.x0 : b.y1 - b.y0; };
  SpanBox seg = band.front();
  auto emit = [&] { out.push_back(LineRect{seg.x0, seg.y0, seg.x1, seg.y1, 0, kind}); };
  for (size_t i = 1; i < band.size(); ++i) {
    const SpanBox& r = band[i];
    // Negative when the boxes overlap, which then always merges them.
    const float gap = vertical ? r.y0 - seg.y1 : r.x0 - seg.x1;
    // Boxes 10 and 12 thick may lie 18 apart (1.5 * 12), or kSegmentMinGap if that is larger.
    // Thickness is read from the segment built so far, so a thick box also widens the reach
    // towards the next one.
    const float limit = std::max(1.5F * std::max(thickness(seg), thickness(r)), kSegmentMinGap);
    if (gap <= limit) {
      seg = SpanBox{std::min(seg.x0, r.x0), std::min(seg.y0, r.y0), std::max(seg.x1, r.x1),
                    std::max(seg.y1, r.y1)};
    } else {
      emit();
      seg = r;
    }
  }
  emit();
}

// Covers whole spans without any cut, for the last fallback, where the value could not be located
// inside them. Upright and column spans are banded apart, with the upright ones emitted first.
std::vector<LineRect> group_spans_to_line_rects(std::span<const FlatSpan* const> spans) {
  std::vector<const FlatSpan*> sorted(spans.begin(), spans.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const FlatSpan* l, const FlatSpan* r) {
    if (dm_key(l->bbox.y0) != dm_key(r->bbox.y0)) return dm_key(l->bbox.y0) < dm_key(r->bbox.y0);
    return dm_key(l->bbox.x0) < dm_key(r->bbox.x0);
  });
  std::vector<DmBand> upright, column;
  for (const FlatSpan* s : sorted) {
    if (span_is_rotated(*s)) {
      dm_band_piece(column, s->bbox, true);
    } else {
      dm_band_piece(upright, s->bbox, false);
    }
  }
  std::vector<LineRect> out;
  dm_emit_bands(upright, out);
  dm_emit_bands(column, out);
  return out;
}

// Decides whether text runs down the page. A single character taller than it is wide, such as "I",
// is not a column. Without per-character boxes the span must be more than twice as high as wide:
// 10 by 25 counts, 10 by 18 does not.
bool span_is_rotated(const FlatSpan& span) {
  const float w = span_width(span), h = span_height(span);
  if (!(h > w)) return false;
  if (types::utf8_length(types::trim_unicode_space(span.text)) < 2) return false;
  if (span.chars.size() < 2) return h > 2 * w;
  double sum = 0;
  for (const CharBox& c : span.chars) sum += c.x1 - c.x0;
  // In a stacked or turned column each character fills most of the width: a mean of 9 in a span 10
  // wide passes the limit of 7.
  return sum / static_cast<double>(span.chars.size()) >= kColumnCharShare * std::max(w, 0.01F);
}

// Both ranges are half-open, so a span that merely touches an end is left out. The pointers refer
// to the caller's array and last only as long as it does.
std::vector<const FlatSpan*> spans_in_byte_range(std::span<const FlatSpan> spans, uint64_t start,
                                                 uint64_t end) {
  std::vector<const FlatSpan*> out;
  for (const FlatSpan& s : spans) {
    if (s.byte_start < end && s.byte_end > start) out.push_back(&s);
  }
  return out;
}

// Counts the characters that are not white space, "AB 12" giving 4. Callers compare this with the
// full length (5 here) to tell whether a value is a single token.
uint64_t ws_normalized_len(std::string_view text) {
  uint64_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const pageindex::Utf8Char c = pageindex::decode_at(text, i);
    if (!types::is_unicode_space(c.cp)) ++n;
    i += c.len;
  }
  return n;
}

// Widens the range to the text between white space and tests for an "@" that is not first with a
// dot after it, before asking the leak sweep. The sweep has the last word: a token that only looks
// like an e-mail address but would not be painted by it gives false, so the name inside still gets
// its own bar.
bool inside_email_token(std::string_view text, uint64_t s, uint64_t e) {
  if (s > e || e > text.size()) return false;
  auto is_sep = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  while (s > 0 && !is_sep(text[s - 1])) --s;
  while (e < text.size() && !is_sep(text[e])) ++e;
  const std::string_view token = text.substr(s, e - s);
  const size_t at = token.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (token.find('.', at + 1) == std::string_view::npos) return false;
  return leaksweep::email_would_be_painted(text, s, e);
}

std::vector<LineRect> dedup_rects(std::vector<LineRect> rects) {
  uint64_t probes = 0;
  return dedup_rects(std::move(rects), probes);
}

// Keeps the first of each group of near-equal rectangles, with its occurrence number and kind, in
// input order. `probes` is increased by the comparisons made and is not reset here.
std::vector<LineRect> dedup_rects(std::vector<LineRect> rects, uint64_t& probes) {
  // Kept rectangles by the tolerance-sized cell of their (x0, y0) corner: a repeat lies in the
  // same or a neighbouring cell, so a value printed thousands of times on a page costs a few
  // comparisons per copy. A coordinate without a cell (not finite, or beyond the cell range) is
  // never within the tolerance of anything, or only of an equal value, which shares its key.
  const auto cell_of = [](float v) -> int64_t {
    const double scaled = std::floor(static_cast<double>(v) / kDedupTolerance);
    constexpr double kDmCellRange = 4.0e18;
    if (std::isfinite(scaled) && std::fabs(scaled) < kDmCellRange)
      return static_cast<int64_t>(scaled);
    // These keys lie within 2^32 of the smallest int64, far below the cells in use, so the two
    // kinds cannot collide. The bit pattern is not zero, as +0.0 has a normal cell, so the lookup
    // at cx - 1 does not overflow.
    return std::numeric_limits<int64_t>::min() + std::bit_cast<uint32_t>(v);
  };
  std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> cells;
  std::vector<LineRect> kept;
  for (const LineRect& r : rects) {
    const int64_t cx = cell_of(r.x0), cy = cell_of(r.y0);
    bool dup = false;
    // Corners closer than the tolerance can straddle a cell border: at 0.9 and 1.1 tolerances they
    // fall in cells 0 and 1. Hence the eight neighbours are searched as well.
    for (int64_t dx = -1; dx <= 1 && !dup; ++dx) {
      for (int64_t dy = -1; dy <= 1 && !dup; ++dy) {
        const auto it = cells.find({cx + dx, cy + dy});
        if (it == cells.end()) continue;
        for (size_t k : it->second) {
          ++probes;
          const LineRect& o = kept[k];
          if (std::fabs(o.x0 - r.x0) < kDedupTolerance &&
              std::fabs(o.y0 - r.y0) < kDedupTolerance &&
              std::fabs(o.x1 - r.x1) < kDedupTolerance &&
              std::fabs(o.y1 - r.y1) < kDedupTolerance) {
            dup = true;
            break;
          }
        }
      }
    }
    if (dup) continue;
    // The size before the push is the index the rectangle is about to get, so this line must come
    // before the next one.
    cells[{cx, cy}].push_back(kept.size());
    kept.push_back(r);
  }
  return kept;
}

// Maps one range the caller already knows, without searching for other copies. `det` supplies the
// type and text that steer the cut, and the deferred spans are added before repeats are dropped.
std::vector<LineRect> map_byte_range(PageIndex& index, const DetSpan& det, uint64_t a, uint64_t b) {
  const std::string_view t = types::trim_unicode_space(det.text);
  DmCall call{index, det, t};
  call.single_token = !t.empty() && ws_normalized_len(t) == types::utf8_length(t);
  call.has_digit = std::any_of(t.begin(), t.end(), dm_is_digit);
  call.line_height = index.median_line_height();
  std::vector<LineRect> out = call.map_range(a, b);
  for (const auto& [span, b] : call.deferred) out.push_back(LineRect{b.x0, b.y0, b.x1, b.y1, 0, 0});
  return dedup_rects(std::move(out));
}

// Finds the printed copies of one detection and says how they were reached: Direct when the
// reported range agreed, Refound when only the search found them, Fallback when the reported range
// was covered unverified, Refused or Unmapped when there is no rectangle.
std::pair<std::vector<LineRect>, MapVia> line_rects_for_detection_in(PageIndex& index,
                                                                     const DetSpan& det) {
  const std::string_view text = index.text();
  const std::string_view t = types::trim_unicode_space(det.text);
  const std::string_view type = det.entity_type;
  DmCall call{index, det, t};
  call.single_token = !t.empty() && ws_normalized_len(t) == types::utf8_length(t);
  call.has_digit = std::any_of(t.begin(), t.end(), dm_is_digit);
  call.line_height = index.median_line_height();

  const std::vector<const FlatSpan*> own = call.regular_spans(det.start, det.end);
  bool agrees = false;
  if (!own.empty() && !t.empty()) {
    std::string joined;
    for (const FlatSpan* s : own) joined += s->text;
    const std::string_view jt = types::trim_unicode_space(joined);
    // The reported range counts when either text contains the other: spans "Jane Smith, MD" hold
    // the value, and a span "Smith" is part of it. Otherwise the offsets may point at other text,
    // and the value must be found by search first.
    agrees = joined.find(t) != std::string::npos ||
             (!jt.empty() && t.find(jt) != std::string_view::npos);
  }
  std::vector<LineRect> acc;
  uint32_t next = 0;
  MapVia via = MapVia::Unmapped;
  auto append = [&](std::vector<LineRect> rects) {
    for (LineRect& r : rects) {
      r.occurrence = next;
      acc.push_back(r);
    }
    // The number advances only when something was painted, so occurrence numbers have no gaps.
    if (!rects.empty()) ++next;
  };
  if (agrees) {
    append(call.map_range(det.start, det.end));
    via = MapVia::Direct;
  }
  auto map_occurrence = [&](uint64_t s, uint64_t e) {
    if (index.spans_in(s, e).empty()) return;
    append(call.map_range(s, e));
    // Leaves Direct in place when further copies turn up after the reported range was mapped.
    if (via == MapVia::Unmapped) via = MapVia::Refound;
  };

  if (!t.empty()) {
    // Literal phase.
    std::vector<std::string> needles{std::string(t)};
    // Names and US_ADDRESS values are also searched in the letter case and spacing the page uses,
    // since the literal search compares bytes.
    if (type == "PERSON" || type == "US_ADDRESS") {
      for (std::string& v : crossref::as_written_word_variants_in(index, t)) {
        if (std::find(needles.begin(), needles.end(), v) == needles.end())
          needles.push_back(std::move(v));
      }
    }
    for (const std::string& needle : needles) {
      const std::vector<uint64_t> found = index.hay().occurrences(needle);
      for (uint64_t s : pageindex::greedy_non_overlapping(found, needle.size())) {
        uint64_t e = s + needle.size();
        if (type == "PERSON") {
          if (inside_email_token(text, s, e)) continue;
          // Rejects a name that is part of a longer word, such as "Lee" in "Leeds".
          if (s > 0 && dm_is_ascii_letter(text[s - 1])) continue;
          if (e < text.size() && dm_is_ascii_letter(text[e])) continue;
        } else if (dm_is_address_type(type)) {
          auto r = dm_address_occurrence(text, t, s, e);
          if (!r) continue;
          e = r->second;
        }
        map_occurrence(s, e);
      }
    }
    // White-space phase.
    if (type != "PERSON" && ws_normalized_len(t) >= kWsPhaseMinChars) {
      std::string needle;
      for (size_t i = 0; i < t.size();) {
        const pageindex::Utf8Char c = pageindex::decode_at(t, i);
        if (!types::is_unicode_space(c.cp)) needle.append(t.substr(i, c.len));
        i += c.len;
      }
      Projected& ws = index.ws_projection();
      const std::vector<uint64_t> found = ws.hay.occurrences(needle);
      for (uint64_t p : pageindex::greedy_non_overlapping(found, needle.size())) {
        const uint64_t s = ws.map[p];
        const uint64_t last = ws.map[p + needle.size() - 1];
        // The map leads to the page position of the last matched character; its length is added so
        // that a multi-byte character is not cut off.
        uint64_t e = last + pageindex::decode_at(text, last).len;
        if (dm_is_address_type(type)) {
          auto r = dm_address_occurrence(text, t, s, e);
          if (!r) continue;
          e = r->second;
        }
        map_occurrence(s, e);
      }
    }
    // Digit phase. Besides "-", "." and "/" (and ","), single spaces may part the digit groups:
    // a copy printed as "123 45 6789" is the same number.
    if (dm_in_list(kDigitTypes, type)) {
      std::string needle;
      for (char c : t) {
        if (dm_is_digit(c)) needle.push_back(c);
      }
      if (needle.size() >= kDigitPhaseMinDigits) {
        Projected& dg = index.digit_projection();
        const std::vector<uint64_t> found = dg.hay.occurrences(needle);
        auto is_sep = [](char c) { return c == '-' || c == '.' || c == '/' || c == ' '; };
        // Does the work of greedy_non_overlapping by hand: a rejected hit blocks only its own
        // start, so an overlapping hit further on is still tried, while an accepted one blocks its
        // full length.
        uint64_t limit = 0;
        for (uint64_t p : found) {
          if (p < limit) continue;
          const uint64_t s = dg.map[p];
          const uint64_t e = dg.map[p + needle.size() - 1] + 1;
          // The digits must not go on at either side, directly or behind one separator:
          // "123-45-6789" is refused in "123-45-6789-0", which is a longer number.
          bool reject = (s > 0 && dm_is_digit(text[s - 1])) ||
                        (s >= 2 && is_sep(text[s - 1]) && dm_is_digit(text[s - 2])) ||
                        (e < text.size() && dm_is_digit(text[e])) ||
                        (e < text.size() && is_sep(text[e]) && e + 1 < text.size() &&
                         dm_is_digit(text[e + 1]));
          for (uint64_t k = s; k < e && !reject; ++k) {
            const char c = text[k];
            if (c == ' ') {
              // s and e - 1 are both digits, so a space lies strictly between them and both
              // neighbours can be read. "123 45 6789" passes; two spaces in a row, a tab or a line
              // break do not.
              reject = text[k - 1] == ' ' || text[k + 1] == ' ';
            } else if (!(dm_is_digit(c) || c == ',' || c == '-' || c == '.' || c == '/')) {
              reject = true;
            }
          }
          if (reject) {
            limit = p + 1;
            continue;
          }
          limit = p + needle.size();
          map_occurrence(s, e);
        }
      }
    }
  }

  // Deferred spans go last with occurrence 0, so if one repeats a rectangle already mapped, the
  // mapped one with its number is kept.
  auto with_deferred = [&](std::vector<LineRect> rects) {
    for (const auto& [span, b] : call.deferred)
      rects.push_back(LineRect{b.x0, b.y0, b.x1, b.y1, 0, 0});
    return dedup_rects(std::move(rects));
  };
  if (!acc.empty()) return {with_deferred(std::move(acc)), via};
  // Nothing was painted by any phase. The odd spans of the reported range are tried first; this
  // call can also add to `deferred`, which is why that list is checked after it.
  std::vector<LineRect> odd = call.odd_boxes(det.start, det.end);
  if (!odd.empty() || !call.deferred.empty())
    return {with_deferred(std::move(odd)), MapVia::Fallback};
  if (own.empty()) return {{}, call.unpaintable ? MapVia::Refused : MapVia::Unmapped};
  // The range holds regular spans but the value could not be placed in them, so they are covered
  // whole.
  return {group_spans_to_line_rects(own), MapVia::Fallback};
}

}  // namespace velmora::engine::detmap
