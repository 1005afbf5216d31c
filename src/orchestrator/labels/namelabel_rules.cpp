// Where a caption's value may stand. The near rules (same row, directly below, next line) are box
// tests alone; the column rule of a table also looks at the value's row, which must carry a
// number (an amount, a date, an id), and at the cells between caption and value, which must all
// read as names: a column of names under "Employee Name" is governed, a name under some other
// block of text in the same column is not. All comparisons are on the boxes' 32-bit floats, so a
// NaN coordinate governs nothing.
#include "orchestrator/labels/namelabel.h"

#include <algorithm>
#include <cmath>

#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::namelabel {
namespace {

// Slack, in points, for a value that starts a little left of where the rule expects it or whose
// top sits a little above the caption's bottom (OCR and text-layer boxes of one row rarely agree
// to the point).
constexpr float kNamelabelEdgeSlack = 2.0F;
// The smallest horizontal overlap, in points, that puts a value under a caption.
constexpr float kNamelabelMinOverlap = 2.0F;
// Same row: centres within this share of the line height.
constexpr float kSameRowCentreShare = 0.7F;
// Below and next line: the value's top at most this many line heights under the caption.
constexpr float kBelowGapHeights = 2.2F;
// Column of a table: the value at most this many line heights under its column header.
constexpr float kColumnGapHeights = 12.0F;
// The value's row: cells whose centres lie within this share of the line height, starting at
// most 1 pt left of the value's right edge.
constexpr float kColumnRowCentreShare = 0.6F;
constexpr float kColumnRowSlack = 1.0F;
// The band between header and value is shrunk by this much at each end, and a cell counts as in
// it or in the value's column when it meets them by more than these amounts.
constexpr float kColumnBandInset = 0.5F;
constexpr float kColumnBandMinMeet = 1.0F;
constexpr float kColumnMinOverlap = 2.0F;

float nl_overlap_x(const SpanBox& a, const SpanBox& b) {
  return std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
}

// The line height of a caption-value pair: the taller box, at least 1 pt.
float nl_line_height(const SpanBox& label, const SpanBox& value) {
  return std::max({labelgeom::height_of(value), labelgeom::height_of(label), 1.0F});
}

bool nl_has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Some cell right of the value on its row holds a digit.
bool nl_row_holds_number(std::span<const FlatSpan> spans, size_t value, float h) {
  const SpanBox& b = spans[value].bbox;
  for (size_t j = 0; j < spans.size(); ++j) {
    if (j == value) continue;
    const FlatSpan& s = spans[j];
    if (!(std::fabs(labelgeom::center_y(s.bbox) - labelgeom::center_y(b)) <=
          kColumnRowCentreShare * h))
      continue;
    if (!(s.bbox.x0 >= b.x1 - kColumnRowSlack) || !nl_has_ascii_digit(s.text)) continue;
    if (!detmap::span_is_rotated(s)) return true;
  }
  return false;
}

}  // namespace

bool governs_same_row(const SpanBox& label, const SpanBox& value) {
  const float h = nl_line_height(label, value);
  return std::fabs(labelgeom::center_y(label) - labelgeom::center_y(value)) <=
             kSameRowCentreShare * h &&
         value.x0 >= label.x1 - kNamelabelEdgeSlack && value.x0 - label.x1 <= kSameRowReach;
}

bool governs_below(const SpanBox& label, const SpanBox& value) {
  const float h = nl_line_height(label, value);
  return label.y1 <= value.y0 + kNamelabelEdgeSlack &&
         nl_overlap_x(label, value) > kNamelabelMinOverlap &&
         value.y0 - label.y1 <= kBelowGapHeights * h;
}

bool governs_next_line(const SpanBox& label, const SpanBox& value) {
  const float h = nl_line_height(label, value);
  return label.y1 <= value.y0 + kNamelabelEdgeSlack &&
         value.y0 - label.y1 <= kBelowGapHeights * h &&
         value.x0 >= label.x0 - kNamelabelEdgeSlack && value.x0 - label.x0 <= kNextLineReach;
}

bool governs_near(const SpanBox& label, const SpanBox& value) {
  return governs_same_row(label, value) || governs_below(label, value) ||
         governs_next_line(label, value);
}

std::expected<bool, types::PatternError> governs_column(const SpanBox& label,
                                                        std::span<const FlatSpan> spans,
                                                        size_t value) {
  const SpanBox& b = spans[value].bbox;
  const float h = nl_line_height(label, b);
  if (!(label.y1 <= b.y0 + kNamelabelEdgeSlack && nl_overlap_x(label, b) > kNamelabelMinOverlap &&
        b.y0 - label.y1 <= kColumnGapHeights * h))
    return false;
  if (!nl_row_holds_number(spans, value, h)) return false;
  const float top = label.y1 + kColumnBandInset;
  const float bottom = b.y0 - kColumnBandInset;
  if (!(bottom > top)) return true;
  for (size_t j = 0; j < spans.size(); ++j) {
    if (j == value) continue;
    const FlatSpan& s = spans[j];
    if (!(std::min(s.bbox.y1, bottom) - std::max(s.bbox.y0, top) > kColumnBandMinMeet)) continue;
    if (!(std::min(s.bbox.x1, b.x1) - std::max(s.bbox.x0, b.x0) > kColumnMinOverlap)) continue;
    if (types::trim_unicode_space(s.text).empty() || detmap::span_is_rotated(s)) continue;
    auto name = person_value_ok(s.text);
    if (!name || !*name) return name;
  }
  return true;
}

std::vector<std::string> row_texts(std::span<const FlatSpan> spans) {
  std::vector<std::string> rows;
  rows.reserve(spans.size());
  for (const FlatSpan& s : spans) rows.emplace_back(types::trim_unicode_space(s.text));
  for (const auto& [first, last] : labelgeom::row_chains(spans)) {
    const std::string text = labelgeom::unit_of(spans, first, last).text;
    for (size_t i = first; i <= last; ++i) rows[i] = text;
  }
  return rows;
}

}  // namespace velmora::engine::namelabel
