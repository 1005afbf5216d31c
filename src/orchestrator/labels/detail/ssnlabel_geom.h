// Geometry of the social-security label pass: when a caption governs a value box, where a value
// of a span lies, and how far a comb's bar reaches (out to nine cells, clear of the text below).
// Pure functions over one page's spans; they never fail.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::ssnlabel::detail {

// A caption of the row of a value: centres within this share of the larger effective height.
inline constexpr float kBesideRowShare = 0.7F;
// A value beside its caption starts at most this far right of the caption's end...
inline constexpr float kBesideMaxGap = 400.0F;
// ...or overlaps at most this much of the caption's end.
inline constexpr float kBesideOverlap = 2.0F;
// A caption above its value: ends at most this far below the value's top...
inline constexpr float kAboveTolerance = 2.0F;
// ...and at most this many effective heights above it.
inline constexpr float kBelowMaxHeights = 1.8F;
// A caption directly above its value overlaps it horizontally by more than this.
inline constexpr float kBelowMinOverlap = 2.0F;
// A column header lies at most this far left or right of the value's centre.
inline constexpr float kHeaderMaxDistance = 100.0F;
// A comb's row: centres within this share of the smaller effective height.
inline constexpr float kCombRowShare = 0.5F;
// A comb stops this far before the next text of its row.
inline constexpr float kCombStopBefore = 1.0F;
// A comb of fewer readable cells is drawn out to this many.
inline constexpr size_t kCombCells = 9;

// How far x lies left or right of the box; 0 inside it, NaN when x or the box edge is NaN.
[[nodiscard]] float horizontal_distance(float x, const SpanBox& box);

// Governance tests 1 and 2: the value lies beside the caption on its row, or directly below it.
[[nodiscard]] bool governs_near(const SpanBox& label, const SpanBox& value);
// Near, or as a column header (column_header_governs_value).
[[nodiscard]] bool governs(const FlatSpan& label, const SpanBox& value,
                           std::span<const FlatSpan> spans);

// Whether two boxes share a comb's row.
[[nodiscard]] bool on_comb_row(const SpanBox& a, const SpanBox& b);
// The bar's right edge for a comb `r` of `digits` readable cells (6 to 8): drawn out to nine
// cells of the comb's pitch, but stopped 1 pt before the next non-empty span of its row that
// starts right of it, and never left of the comb's own right edge.
[[nodiscard]] float comb_x1(const SpanBox& r, size_t digits, std::span<const FlatSpan> spans);
// The bar's bottom for `r` painted over [x0, x1]: r.y1, lifted to the top of the highest
// non-empty span off r's row that overlaps [x0, x1] by more than 2 pt and starts below r's centre.
// A span inside r's box (a cell or separator of the run itself) never lifts it.
[[nodiscard]] float clear_below(const SpanBox& r, float x0, float x1,
                                std::span<const FlatSpan> spans);

// The box of bytes [s, e) of span `c`'s text: the characters' extent, or a proportional share of
// the span's width when the characters give none.
[[nodiscard]] SpanBox match_box(const FlatSpan& c, size_t s, size_t e);

// Nine ASCII digits whose area is not 000, 666 or 9xx, group not 00 and serial not 0000.
[[nodiscard]] bool ssn_shaped(std::string_view value);

}  // namespace velmora::engine::ssnlabel::detail
