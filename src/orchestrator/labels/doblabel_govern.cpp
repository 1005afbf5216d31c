// Which cell a caption governs. Captions and cells are single spans and label units of one page.
// A caption governs the first cell that holds a value of its kind and stands beside it on its row
// (dot leaders may fill the gap, any other span blocks it) or below it with nothing between them;
// a birth-date caption also reaches down a column of dates to the date at its foot, and the dates
// stacked directly under a governed date are taken with it. Every blocker scan walks all spans of
// the page, so the work grows with captions x cells x spans.
#include "orchestrator/labels/doblabel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orchestrator/labels/labeldebug.h"
#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::doblabel {
namespace {

// Captions are read from label units of at most this many spans and bytes: long enough for a
// numbered bilingual caption ended by a dot leader.
constexpr size_t kDobUnitWords = 12;
constexpr size_t kDobUnitChars = 160;
// A value cell longer than this (characters) is prose, not a value.
constexpr size_t kDobCellMaxChars = 48;
// A stacked date longer than this (characters) ends the column.
constexpr size_t kDobStackedMaxChars = 24;

// Beside: centres within this share of the taller box, the value starting no more than the slack
// left of the caption's right edge and at most the gap right of it.
constexpr float kDobBesideCentreShare = 0.7F;
constexpr float kDobBesideSlack = 2.0F;
constexpr float kDobBesideMaxGap = 420.0F;
// Overlaps (gap reach, horizontal overlap) must pass this many points to count.
constexpr float kDobMinOverlap = 2.0F;
// Below: the value's top may rise this far above the caption's bottom.
constexpr float kDobBelowSlack = 2.0F;
// The band between caption and value is inset by this much at both ends, and a span must overlap
// it by more than kDobBandMinOverlap points.
constexpr float kDobBandInset = 0.5F;
constexpr float kDobBandMinOverlap = 1.0F;
// A value within this many heights below governs when nothing lies between; a birth date down to
// kDobFarHeights heights when only dates lie between.
constexpr float kDobNearHeights = 2.2F;
constexpr float kDobFarHeights = 14.0F;
// A stacked date starts at most this many heights below the previous one, and its top may rise
// kDobStackRise points into it.
constexpr float kDobStackHeights = 3.0F;
constexpr float kDobStackRise = 1.0F;

float dob_cy(const SpanBox& b) { return (b.y0 + b.y1) / 2; }

// The larger of the heights and 1; a NaN height is passed over.
float dob_unit_height(float a, float b) {
  float h = 1.0F;
  if (a > h) h = a;
  if (b > h) h = b;
  return h;
}

// min(a1, b1) - max(a0, b0): the overlap of two intervals, negative when they are apart.
float dob_overlap(float a0, float a1, float b0, float b1) {
  return std::min(a1, b1) - std::max(a0, b0);
}

bool dob_blank(const FlatSpan& s) { return types::trim_unicode_space(s.text).empty(); }

// A span that can be in the way: not rotated and not blank.
bool dob_solid(const FlatSpan& s) { return !dob_blank(s) && !detmap::span_is_rotated(s); }

bool dob_holds(const std::vector<size_t>& sorted, size_t i) {
  return std::binary_search(sorted.begin(), sorted.end(), i);
}

// A span in the gap between caption and value on the value's row, other than a dot leader.
std::expected<bool, types::PatternError> dob_beside_blocked(std::span<const FlatSpan> spans,
                                                            const DobCaption& caption,
                                                            const DobCell& cell, float h) {
  const SpanBox& k = caption.span->bbox;
  const SpanBox& c = cell.span->bbox;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (dob_holds(caption.members, i) || dob_holds(cell.members, i)) continue;
    const FlatSpan& s = spans[i];
    if (!(std::fabs(dob_cy(s.bbox) - dob_cy(c)) <= kDobBesideCentreShare * h)) continue;
    if (!(dob_overlap(s.bbox.x0, s.bbox.x1, k.x1 + 1, c.x0 - 1) > kDobMinOverlap)) continue;
    if (!dob_solid(s)) continue;
    auto leader = is_leader_only(types::trim_unicode_space(s.text));
    if (!leader) return std::unexpected(std::move(leader).error());
    if (!*leader) return true;
  }
  return false;
}

// The spans between the caption's bottom and the value's top that overlap the value's columns.
std::vector<size_t> dob_band_spans(std::span<const FlatSpan> spans, const DobCaption& caption,
                                   const DobCell& cell) {
  const SpanBox& k = caption.span->bbox;
  const SpanBox& c = cell.span->bbox;
  const float top = k.y1 + kDobBandInset;
  const float bottom = c.y0 - kDobBandInset;
  std::vector<size_t> out;
  if (!(bottom > top)) return out;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (dob_holds(caption.members, i) || dob_holds(cell.members, i)) continue;
    const FlatSpan& s = spans[i];
    if (!(dob_overlap(s.bbox.y0, s.bbox.y1, top, bottom) > kDobBandMinOverlap)) continue;
    if (!(dob_overlap(s.bbox.x0, s.bbox.x1, c.x0, c.x1) > kDobMinOverlap)) continue;
    if (dob_solid(s)) out.push_back(i);
  }
  return out;
}

std::expected<bool, types::PatternError> dob_governs_below(std::span<const FlatSpan> spans,
                                                           const DobCaption& caption,
                                                           const DobCell& cell, float h) {
  const SpanBox& k = caption.span->bbox;
  const SpanBox& c = cell.span->bbox;
  if (!(k.y1 <= c.y0 + kDobBelowSlack)) return false;
  if (!(dob_overlap(c.x0, c.x1, k.x0, k.x1) > kDobMinOverlap)) return false;
  const float gap = c.y0 - k.y1;
  const std::vector<size_t> band = dob_band_spans(spans, caption, cell);
  if (gap <= kDobNearHeights * h && band.empty()) return true;
  // From afar only a birth date at the foot of a column of dates under its header.
  if (caption.kind != DobCaptionKind::Dob || !(gap <= kDobFarHeights * h)) return false;
  for (size_t i : band) {
    auto date = is_date_cell(spans[i].text);
    if (!date) return std::unexpected(std::move(date).error());
    if (!*date) return false;
  }
  return true;
}

// Captions of the page: its spans, then the plain units, then the row prefixes.
std::expected<std::vector<DobCaption>, types::PatternError> dob_captions(
    std::span<const FlatSpan> spans, const DobSpanOrder& order, const std::vector<FlatSpan>& plain,
    const std::vector<FlatSpan>& prefixes) {
  std::vector<DobCaption> out;
  const auto consider = [&](const FlatSpan& s,
                            auto members_of) -> std::expected<void, types::PatternError> {
    if (detmap::span_is_rotated(s)) return {};
    auto kind = caption_kind(s.text);
    if (!kind) return std::unexpected(std::move(kind).error());
    if (kind->has_value()) out.push_back(DobCaption{members_of(), &s, **kind});
    return {};
  };
  for (size_t i = 0; i < spans.size(); ++i) {
    auto r = consider(spans[i], [i] { return std::vector<size_t>{i}; });
    if (!r) return std::unexpected(std::move(r).error());
  }
  for (const std::vector<FlatSpan>* list : {&plain, &prefixes}) {
    for (const FlatSpan& u : *list) {
      auto r = consider(u, [&] { return members_inside(spans, order, u.byte_start, u.byte_end); });
      if (!r) return std::unexpected(std::move(r).error());
    }
  }
  return out;
}

// Cells of the page: its spans, then the plain units; rotated and blank ones left out.
std::vector<DobCell> dob_cells(std::span<const FlatSpan> spans, const DobSpanOrder& order,
                               const std::vector<FlatSpan>& plain) {
  std::vector<DobCell> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (dob_solid(spans[i])) out.push_back(DobCell{{i}, &spans[i]});
  }
  for (const FlatSpan& u : plain) {
    if (dob_solid(u)) {
      out.push_back(DobCell{members_inside(spans, order, u.byte_start, u.byte_end), &u});
    }
  }
  return out;
}

bool dob_overlaps_any(const std::vector<DobValue>& values, const SpanBox& box) {
  return std::any_of(values.begin(), values.end(),
                     [&](const DobValue& v) { return overlaps_strictly(v.box, box); });
}

// The cell's value test for each caption kind, run at most once per kind.
class DobValueTests {
 public:
  explicit DobValueTests(std::string_view trimmed) : text_(trimmed) {}
  std::expected<bool, types::PatternError> passes(DobCaptionKind kind) {
    std::optional<bool>& memo = kind == DobCaptionKind::Dob ? date_ : city_;
    if (!memo) {
      auto r = kind == DobCaptionKind::Dob ? is_date_cell(text_) : is_city_value(text_);
      if (!r) return std::unexpected(std::move(r).error());
      memo = *r;
    }
    return *memo;
  }

 private:
  std::string_view text_;
  std::optional<bool> date_;
  std::optional<bool> city_;
};

// Records the cell's value when a caption governs it, and the dates stacked under a birth date.
std::expected<void, types::PatternError> dob_govern_cell(std::span<const FlatSpan> spans,
                                                         const std::vector<DobCaption>& captions,
                                                         const std::vector<bool>& in_caption,
                                                         const DobCell& cell, uint64_t page,
                                                         bool debug,
                                                         std::vector<DobValue>& values) {
  // A span that is part of a caption is never a value.
  if (std::any_of(cell.members.begin(), cell.members.end(),
                  [&](size_t i) { return i < in_caption.size() && in_caption[i]; })) {
    return {};
  }
  const std::string_view text = types::trim_unicode_space(cell.span->text);
  if (types::utf8_length(text) > kDobCellMaxChars) return {};
  DobValueTests tests(text);
  const DobCaption* governing = nullptr;
  for (const DobCaption& caption : captions) {
    auto value = tests.passes(caption.kind);
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) continue;
    auto placed = governs(spans, caption, cell);
    if (!placed) return std::unexpected(std::move(placed).error());
    if (*placed) {
      governing = &caption;
      break;
    }
  }
  if (governing == nullptr) return {};
  if (dob_overlaps_any(values, cell.span->bbox)) return {};
  if (debug) {
    labeldebug::line("[doblabel-debug] p{} {:?} governed by {:?} ({})", page, text,
                     types::trim_unicode_space(governing->span->text), kind_name(governing->kind));
  }
  values.push_back(DobValue{std::string(text), cell.span->bbox, governing->kind});
  if (governing->kind != DobCaptionKind::Dob || cell.members.size() != 1) return {};
  auto stacked = stacked_dates(spans, cell.members.front());
  if (!stacked) return std::unexpected(std::move(stacked).error());
  for (size_t i : *stacked) {
    if (dob_overlaps_any(values, spans[i].bbox)) continue;
    values.push_back(DobValue{std::string(types::trim_unicode_space(spans[i].text)), spans[i].bbox,
                              DobCaptionKind::Dob});
  }
  return {};
}

}  // namespace

bool overlaps_strictly(const SpanBox& a, const SpanBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

DobSpanOrder span_order(std::span<const FlatSpan> spans) {
  DobSpanOrder order;
  order.by_start.resize(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    order.by_start[i] = i;
    if (spans[i].byte_end < spans[i].byte_start) order.backwards.push_back(i);
  }
  // Integer keys, ties kept in index order: a strict weak order.
  std::stable_sort(order.by_start.begin(), order.by_start.end(),
                   [&](size_t a, size_t b) { return spans[a].byte_start < spans[b].byte_start; });
  return order;
}

std::vector<size_t> members_inside(std::span<const FlatSpan> spans, const DobSpanOrder& order,
                                   uint64_t start, uint64_t end) {
  std::vector<size_t> out;
  auto it = std::partition_point(order.by_start.begin(), order.by_start.end(),
                                 [&](size_t i) { return spans[i].byte_start < start; });
  // A span in order ends at or after its start, so one starting past `end` cannot lie inside.
  for (; it != order.by_start.end() && spans[*it].byte_start <= end; ++it) {
    if (spans[*it].byte_end <= end && spans[*it].byte_end >= spans[*it].byte_start) {
      out.push_back(*it);
    }
  }
  for (size_t i : order.backwards) {
    if (spans[i].byte_start >= start && spans[i].byte_end <= end) out.push_back(i);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<bool, types::PatternError> governs(std::span<const FlatSpan> spans,
                                                 const DobCaption& caption, const DobCell& cell) {
  const SpanBox& k = caption.span->bbox;
  const SpanBox& c = cell.span->bbox;
  const float h = dob_unit_height(c.y1 - c.y0, k.y1 - k.y0);
  const bool beside = std::fabs(dob_cy(k) - dob_cy(c)) <= kDobBesideCentreShare * h &&
                      c.x0 >= k.x1 - kDobBesideSlack && c.x0 - k.x1 <= kDobBesideMaxGap;
  if (beside) {
    auto blocked = dob_beside_blocked(spans, caption, cell, h);
    if (!blocked) return std::unexpected(std::move(blocked).error());
    if (!*blocked) return true;
  }
  return dob_governs_below(spans, caption, cell, h);
}

std::expected<std::vector<size_t>, types::PatternError> stacked_dates(
    std::span<const FlatSpan> spans, size_t first) {
  std::vector<size_t> collected;
  std::vector<bool> taken(spans.size(), false);
  taken.at(first) = true;
  const SpanBox* cur = &spans[first].bbox;
  for (;;) {
    const float reach = kDobStackHeights * dob_unit_height(cur->y1 - cur->y0, 1.0F);
    // The nearest span below; of equal tops the first in page order (strict less keeps it).
    size_t best = spans.size();
    for (size_t i = 0; i < spans.size(); ++i) {
      if (taken[i]) continue;
      const SpanBox& b = spans[i].bbox;
      if (!(b.y0 >= cur->y1 - kDobStackRise && b.y0 - cur->y1 <= reach)) continue;
      if (!(dob_overlap(b.x0, b.x1, cur->x0, cur->x1) > kDobMinOverlap)) continue;
      if (!dob_solid(spans[i])) continue;
      if (best == spans.size() || b.y0 < spans[best].bbox.y0) best = i;
    }
    if (best == spans.size()) break;
    const std::string_view text = types::trim_unicode_space(spans[best].text);
    if (types::utf8_length(text) > kDobStackedMaxChars) break;
    auto date = is_date_cell(text);
    if (!date) return std::unexpected(std::move(date).error());
    if (!*date) break;
    collected.push_back(best);
    taken[best] = true;
    cur = &spans[best].bbox;
  }
  return collected;
}

std::expected<std::vector<DobValue>, types::PatternError> page_values(
    std::span<const FlatSpan> spans, uint64_t page, bool debug) {
  const std::vector<FlatSpan> plain =
      labelgeom::label_units_impl(spans, kDobUnitWords, kDobUnitChars, false);
  const std::vector<FlatSpan> prefixes =
      labelgeom::label_units_impl(spans, kDobUnitWords, kDobUnitChars, true);
  const DobSpanOrder order = span_order(spans);
  auto captions = dob_captions(spans, order, plain, prefixes);
  if (!captions) return std::unexpected(std::move(captions).error());
  std::vector<DobValue> values;
  if (captions->empty()) return values;
  std::vector<bool> in_caption(spans.size(), false);
  for (const DobCaption& caption : *captions) {
    for (size_t i : caption.members) in_caption.at(i) = true;
  }
  for (const DobCell& cell : dob_cells(spans, order, plain)) {
    auto r = dob_govern_cell(spans, *captions, in_caption, cell, page, debug, values);
    if (!r) return std::unexpected(std::move(r).error());
  }
  return values;
}

}  // namespace velmora::engine::doblabel
