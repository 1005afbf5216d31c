// Label geometry: the building blocks the label passes share over one page's flat spans. Label
// units read a caption printed as several spans of one row as one text; digit runs read a value
// split over digit groups, bars or comb cells as one digit string. Pure computation over borrowed
// spans: no state, no output, no errors. The passes decide what the units and runs mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "orchestrator/passes/textgeom.h"

namespace velmora::engine::labelgeom {

// The gap, in effective heights, that still continues a row chain (the float nearest 1.2).
inline constexpr float kRowChainGap = 1.2F;

// A run of digit spans (with the separators between them) read as one value.
struct DigitRun {
  FlatSpan span;          // text: the ASCII digits of the members; ranges and box: their union
  uint32_t words = 0;     // digit spans among the members
  bool bordered = false;  // a member's text holds a bar character
};

// Height of a span's box, and that height but at least 1 (the "effective" height).
[[nodiscard]] float height_of(const SpanBox& b);
[[nodiscard]] float eff_height(const SpanBox& b);
[[nodiscard]] float center_y(const SpanBox& b);
// min(a1, b1) - max(a0, b0): the overlap of two intervals, negative when they lie apart, NaN when
// any edge is NaN (std::min and std::max would pass one operand's NaN through and drop the
// other's, so a box that cannot be placed could pass an overlap test).
[[nodiscard]] float overlap(float a0, float a1, float b0, float b1);

// Whether `b` continues the row of `a` with gap factor `g` (centres within half the smaller
// effective height, b starting right of a and at or after its middle, the gap at most g heights).
// A NaN coordinate never continues a row.
[[nodiscard]] bool continues_row(const SpanBox& a, const SpanBox& b, float g);

// True for U+007C, U+00A6, U+2502, U+2503, U+2758 and U+FF5C.
[[nodiscard]] bool is_bar_char(char32_t c);
// A non-empty trimmed text of ASCII digits and bar characters with at least one digit.
[[nodiscard]] bool is_digit_span(const FlatSpan& s);
// A non-empty trimmed text made only of "-", ".", "/", U+2013, U+2014 and bar characters.
[[nodiscard]] bool is_separator_span(const FlatSpan& s);

// The (first, last) index pairs of runs of two or more consecutive spans that continue one row,
// in list order.
[[nodiscard]] std::vector<std::pair<size_t, size_t>> row_chains(std::span<const FlatSpan> spans);

// The spans first..last (both included; first <= last < spans.size()) as one span: trimmed texts
// joined by single spaces, font and size of the first, no characters, ranges from the first's
// start to the last's end, box the union (NaN operands ignored).
[[nodiscard]] FlatSpan unit_of(std::span<const FlatSpan> spans, size_t first, size_t last);

// Label units of every row chain: in plain mode every run of 2..max_words spans whose text stays
// within max_chars bytes (a start stops at its first longer unit); with row_prefixes only the runs
// from the chain's first span that end before its last, each as wide as the whole chain.
[[nodiscard]] std::vector<FlatSpan> label_units_impl(std::span<const FlatSpan> spans,
                                                     size_t max_words, size_t max_chars,
                                                     bool row_prefixes);

// Digit runs of the page, found left to right by x0 with the given gap factor.
[[nodiscard]] std::vector<DigitRun> digit_runs(std::span<const FlatSpan> spans, float gap_factor);
// The span of each digit run, in the same order.
[[nodiscard]] std::vector<FlatSpan> digit_run_units(std::span<const FlatSpan> spans,
                                                    float gap_factor);

}  // namespace velmora::engine::labelgeom
