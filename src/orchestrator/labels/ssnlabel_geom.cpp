// Where a social-security caption's value lies and how far its bar reaches. Every test is written
// so that a NaN coordinate makes it fail: a box that cannot be placed governs nothing and is
// governed by nothing.
#include "orchestrator/labels/detail/ssnlabel_geom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orchestrator/labels/labelgeom.h"
#include "orchestrator/labels/ssnlabel.h"
#include "orchestrator/passes/detmap.h"
#include "types/utf8.h"

namespace velmora::engine::ssnlabel {
namespace detail {

float horizontal_distance(float x, const SpanBox& box) {
  if (std::isnan(x) || std::isnan(box.x0) || std::isnan(box.x1))
    return std::numeric_limits<float>::quiet_NaN();
  if (x < box.x0) return box.x0 - x;
  if (x > box.x1) return x - box.x1;
  return 0.0F;
}

bool governs_near(const SpanBox& label, const SpanBox& value) {
  const float h = std::max(labelgeom::eff_height(label), labelgeom::eff_height(value));
  const bool beside =
      std::fabs(labelgeom::center_y(label) - labelgeom::center_y(value)) <= kBesideRowShare * h &&
      value.x0 >= label.x1 - kBesideOverlap && value.x0 - label.x1 <= kBesideMaxGap;
  if (beside) return true;
  return label.y1 <= value.y0 + kAboveTolerance &&
         labelgeom::overlap(label.x0, label.x1, value.x0, value.x1) > kBelowMinOverlap &&
         value.y0 - label.y1 <= kBelowMaxHeights * h;
}

bool governs(const FlatSpan& label, const SpanBox& value, std::span<const FlatSpan> spans) {
  return governs_near(label.bbox, value) || column_header_governs_value(label, value, spans);
}

bool on_comb_row(const SpanBox& a, const SpanBox& b) {
  return std::fabs(labelgeom::center_y(a) - labelgeom::center_y(b)) <=
         kCombRowShare * std::min(labelgeom::eff_height(a), labelgeom::eff_height(b));
}

namespace {

bool ssn_has_text(const FlatSpan& w) { return !types::trim_unicode_space(w.text).empty(); }

bool ssn_inside(const SpanBox& w, const SpanBox& r) {
  return w.x0 >= r.x0 && w.x1 <= r.x1 && w.y0 >= r.y0 && w.y1 <= r.y1;
}

}  // namespace

float comb_x1(const SpanBox& r, size_t digits, std::span<const FlatSpan> spans) {
  const float n = static_cast<float>(std::max<size_t>(digits, 1));
  const float cell = std::max(r.x1 - r.x0, 0.0F) / n;
  const float missing = static_cast<float>(kCombCells > digits ? kCombCells - digits : 0);
  const float wanted = r.x1 + cell * missing;
  float limit = std::numeric_limits<float>::infinity();
  for (const FlatSpan& w : spans) {
    if (!ssn_has_text(w) || !on_comb_row(w.bbox, r)) continue;
    if (!(w.bbox.x0 >= r.x1 - kBesideOverlap && w.bbox.x0 > r.x0)) continue;
    limit = std::min(limit, w.bbox.x0 - kCombStopBefore);
  }
  return std::max(std::min(wanted, limit), r.x1);
}

float clear_below(const SpanBox& r, float x0, float x1, std::span<const FlatSpan> spans) {
  float y1 = r.y1;
  const float cy = labelgeom::center_y(r);
  for (const FlatSpan& w : spans) {
    if (!ssn_has_text(w) || on_comb_row(w.bbox, r)) continue;
    // The run's own cells and separators lie inside its box; one that sits low (a tight dash
    // box, a cell of a slanted comb) is part of the value, not text below it.
    if (ssn_inside(w.bbox, r)) continue;
    if (!(labelgeom::overlap(w.bbox.x0, w.bbox.x1, x0, x1) > kBelowMinOverlap)) continue;
    if (w.bbox.y0 > cy && w.bbox.y0 < y1) y1 = w.bbox.y0;
  }
  return y1;
}

SpanBox match_box(const FlatSpan& c, size_t s, size_t e) {
  const uint64_t lo = c.byte_start + s;
  const uint64_t hi = c.byte_start + e;
  float x0 = std::numeric_limits<float>::infinity();
  float x1 = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < c.chars.size(); ++i) {
    const CharBox& ch = c.chars[i];
    if (ch.byte_offset < lo || ch.byte_offset >= hi) continue;
    // A glyph without width (a zero-advance box) ends where the next one starts.
    const float right = ch.x1 > ch.x0            ? ch.x1
                        : i + 1 < c.chars.size() ? c.chars[i + 1].x0
                                                 : c.bbox.x1;
    x0 = std::min(x0, ch.x0);
    x1 = std::max(x1, right);
  }
  if (std::isfinite(x0) && std::isfinite(x1) && x1 > x0)
    return SpanBox{x0, c.bbox.y0, x1, c.bbox.y1};
  // A reversed range (offsets that do not add up) counts as one byte rather than wrapping.
  const uint64_t len = c.byte_end > c.byte_start ? c.byte_end - c.byte_start : 0;
  const float n = static_cast<float>(std::max<uint64_t>(len, 1));
  const float w = c.bbox.x1 - c.bbox.x0;
  return SpanBox{c.bbox.x0 + w * static_cast<float>(s) / n, c.bbox.y0,
                 c.bbox.x0 + w * static_cast<float>(e) / n, c.bbox.y1};
}

bool ssn_shaped(std::string_view value) {
  if (value.size() != 9 ||
      !std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return false;
  const std::string_view area = value.substr(0, 3);
  return area != "000" && area != "666" && area[0] != '9' && value.substr(3, 2) != "00" &&
         value.substr(5, 4) != "0000";
}

}  // namespace detail

bool column_header_governs_value(const FlatSpan& label, const SpanBox& value,
                                 std::span<const FlatSpan> spans) {
  const SpanBox& l = label.bbox;
  // Written as what must hold, so that a NaN coordinate fails the test instead of slipping
  // past every "when ... : false" step.
  if (!(l.y1 <= value.y0 + detail::kAboveTolerance)) return false;
  const float h = std::max(labelgeom::eff_height(value), labelgeom::eff_height(l));
  if (!(value.y0 - l.y1 <= detail::kBelowMaxHeights * h)) return false;
  const float cx = (value.x0 + value.x1) / 2;
  const float d = detail::horizontal_distance(cx, l);
  if (!(d <= detail::kHeaderMaxDistance)) return false;
  for (const FlatSpan& w : spans) {
    if (&w == &label || detmap::span_is_rotated(w) || !detail::ssn_has_text(w)) continue;
    const float hw = std::max(labelgeom::eff_height(w.bbox), labelgeom::eff_height(l));
    const bool header_row = std::fabs(labelgeom::center_y(w.bbox) - labelgeom::center_y(l)) <=
                            detail::kBesideRowShare * hw;
    if (header_row && detail::horizontal_distance(cx, w.bbox) < d) return false;
  }
  return true;
}

}  // namespace velmora::engine::ssnlabel
