// Captions of the form-field identifier pass: the caption table, and which caption governs a
// value. A value's caption is printed left of it on its row (possibly as several words, even
// over two lines) or on the line just above it; both are read, left first.
#include "orchestrator/labels/fieldid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "orchestrator/labels/fieldid_patterns.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/labelorder.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::fieldid {
namespace {

// Longer texts are running prose, not captions.
constexpr size_t kFieldidCaptionMaxBytes = 160;
// Left caption words: vertical overlap with the value of at least this share of the smaller
// effective height ...
constexpr float kFieldidLeftOverlapShare = 0.3F;
// ... ending at most this far inside the value's left edge ...
constexpr float kFieldidLeftEdgeSlack = 2.0F;
// ... and at most this far left of it.
constexpr float kFieldidLeftMaxGap = 60.0F;
// A word joins the left caption when its gap to the caption is at most this many of its heights.
constexpr float kFieldidLeftChainGap = 1.5F;
// Above caption words: a horizontal overlap with the value of more than this ...
constexpr float kFieldidAboveMinOverlap = 2.0F;
// ... a bottom at most this far below the value's top ...
constexpr float kFieldidAboveEdgeSlack = 2.0F;
// ... and at most this many of the larger height above it.
constexpr float kFieldidAboveMaxGap = 2.2F;
// Words whose bottom is within this share of their height of the lowest are one line.
constexpr float kFieldidAboveLineShare = 0.5F;

constexpr std::array<FieldIdKind, 9> kFieldidKindsInOrder = {
    FieldIdKind::UscisAccount, FieldIdKind::I94,      FieldIdKind::ANumber,
    FieldIdKind::Ssn,          FieldIdKind::Passport, FieldIdKind::Visa,
    FieldIdKind::Dob,          FieldIdKind::Vin,      FieldIdKind::Phone};
static_assert(std::size(kCaptionSpecs) == kFieldidKindsInOrder.size());

struct FieldidCaptionTable {
  std::vector<std::unique_ptr<types::Pattern>> patterns;
  std::vector<CaptionRow> rows;
};

FieldidCaptionTable fieldid_build_captions() {
  FieldidCaptionTable t;
  for (size_t i = 0; i < kFieldidKindsInOrder.size(); ++i) {
    t.patterns.push_back(std::make_unique<types::Pattern>(kCaptionSpecs[i]));
    t.rows.push_back(CaptionRow{t.patterns.back().get(), kFieldidKindsInOrder[i]});
  }
  return t;
}

bool fieldid_member(std::span<const size_t> members, size_t i) {
  return std::find(members.begin(), members.end(), i) != members.end();
}

// A span that can hold caption words: upright, not a value's own, with text.
bool fieldid_caption_word(const FlatSpan& s, std::span<const size_t> members, size_t i) {
  return !fieldid_member(members, i) && !detmap::span_is_rotated(s) &&
         !types::trim_unicode_space(s.text).empty();
}

std::string fieldid_join(std::span<const FlatSpan> spans, std::span<const size_t> order) {
  std::string out;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0) out += ' ';
    out += types::trim_unicode_space(spans[order[k]].text);
  }
  return out;
}

std::vector<size_t> fieldid_left_candidates(std::span<const FlatSpan> spans,
                                            std::span<const size_t> members, const SpanBox& b) {
  std::vector<size_t> out;
  const float hb = labelgeom::eff_height(b);
  for (size_t i = 0; i < spans.size(); ++i) {
    const SpanBox& s = spans[i].bbox;
    // The place first: it rules out most of a page's spans for less than the word test costs.
    const float dy = labelgeom::overlap(s.y0, s.y1, b.y0, b.y1);
    const float need = kFieldidLeftOverlapShare * std::min(labelgeom::eff_height(s), hb);
    if (dy >= need && s.x1 <= b.x0 + kFieldidLeftEdgeSlack && s.x0 < b.x0 &&
        b.x0 - s.x1 <= kFieldidLeftMaxGap && fieldid_caption_word(spans[i], members, i)) {
      out.push_back(i);
    }
  }
  return out;
}

// The caption words left of the value, grown from the word nearest it over words that overlap
// the caption's extent or sit just left of it.
std::vector<size_t> fieldid_left_chain(std::span<const FlatSpan> spans,
                                       std::span<const size_t> cands) {
  size_t seed = cands.front();
  for (const size_t i : cands) {
    if (spans[i].bbox.x1 >= spans[seed].bbox.x1) seed = i;
  }
  std::vector<size_t> chain = {seed};
  float ex0 = spans[seed].bbox.x0;
  float ex1 = spans[seed].bbox.x1;
  for (bool grew = true; grew;) {
    grew = false;
    for (const size_t i : cands) {
      if (std::find(chain.begin(), chain.end(), i) != chain.end()) continue;
      const SpanBox& s = spans[i].bbox;
      const bool overlaps = std::min(s.x1, ex1) > std::max(s.x0, ex0);
      const bool left_of =
          s.x1 <= ex0 && ex0 - s.x1 <= kFieldidLeftChainGap * labelgeom::eff_height(s);
      if (!overlaps && !left_of) continue;
      chain.push_back(i);
      ex0 = std::min(ex0, s.x0);
      ex1 = std::max(ex1, s.x1);
      grew = true;
    }
  }
  std::stable_sort(chain.begin(), chain.end(), [&](size_t a, size_t b) {
    return left_caption_less(spans[a].bbox, spans[b].bbox);
  });
  return chain;
}

std::vector<size_t> fieldid_above_line(std::span<const FlatSpan> spans,
                                       std::span<const size_t> members, const SpanBox& b) {
  std::vector<size_t> cands;
  const float hb = labelgeom::eff_height(b);
  for (size_t i = 0; i < spans.size(); ++i) {
    const SpanBox& s = spans[i].bbox;
    const float dx = labelgeom::overlap(s.x0, s.x1, b.x0, b.x1);
    const float reach = kFieldidAboveMaxGap * std::max(hb, labelgeom::eff_height(s));
    if (dx > kFieldidAboveMinOverlap && s.y0 < b.y0 && s.y1 <= b.y0 + kFieldidAboveEdgeSlack &&
        b.y0 - s.y1 <= reach && fieldid_caption_word(spans[i], members, i)) {
      cands.push_back(i);
    }
  }
  if (cands.empty()) return cands;
  float lowest = spans[cands.front()].bbox.y1;
  for (const size_t i : cands) lowest = std::max(lowest, spans[i].bbox.y1);
  std::erase_if(cands, [&](size_t i) {
    const SpanBox& s = spans[i].bbox;
    return !(s.y1 >= lowest - kFieldidAboveLineShare * labelgeom::eff_height(s));
  });
  std::stable_sort(cands.begin(), cands.end(), [&](size_t a, size_t b) {
    return above_caption_less(spans[a].bbox, spans[b].bbox);
  });
  return cands;
}

}  // namespace

std::span<const CaptionRow> CAPTIONS() {
  static const FieldidCaptionTable table = fieldid_build_captions();
  return table.rows;
}

std::expected<std::vector<FieldIdKind>, types::PatternError> caption_kinds(std::string_view text) {
  std::vector<FieldIdKind> out;
  if (text.size() > kFieldidCaptionMaxBytes || types::trim_unicode_space(text).empty()) return out;
  for (const CaptionRow& row : CAPTIONS()) {
    auto hit = row.pattern->matches(text);
    if (!hit) return std::unexpected(std::move(hit).error());
    if (*hit) out.push_back(row.kind);
  }
  return out;
}

bool left_caption_less(const SpanBox& a, const SpanBox& b) {
  if (labelorder::partial_less(a.y0, b.y0)) return true;
  if (labelorder::partial_less(b.y0, a.y0)) return false;
  // Two NaN tops are unequal: like a top and a NaN, they are not ordered by their left edges.
  if (std::isnan(a.y0) || std::isnan(b.y0)) return false;
  return labelorder::partial_less(a.x0, b.x0);
}

bool above_caption_less(const SpanBox& a, const SpanBox& b) {
  return labelorder::partial_less(a.x0, b.x0);
}

bool column_caption_less(const SpanBox& a, const SpanBox& b) {
  // Negated keys: largest bottom first, a NaN (its negation is NaN) still last.
  return labelorder::partial_less(-a.y1, -b.y1);
}

std::expected<std::vector<FieldIdKind>, types::PatternError> governing_kinds(
    std::span<const FlatSpan> spans, std::span<const size_t> members, const SpanBox& box) {
  std::vector<FieldIdKind> kinds;
  const std::vector<size_t> left = fieldid_left_candidates(spans, members, box);
  if (!left.empty()) {
    auto found = caption_kinds(fieldid_join(spans, fieldid_left_chain(spans, left)));
    if (!found) return std::unexpected(std::move(found).error());
    kinds = std::move(*found);
  }
  const std::vector<size_t> above = fieldid_above_line(spans, members, box);
  if (!above.empty()) {
    auto found = caption_kinds(fieldid_join(spans, above));
    if (!found) return std::unexpected(std::move(found).error());
    for (const FieldIdKind k : *found) {
      if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
    }
  }
  return kinds;
}

}  // namespace velmora::engine::fieldid
