// The birth-date label pass ("doblabel"): finds the values that a printed birth-date or
// city-of-birth caption governs by layout alone (the cell beside it, below it, or at the foot of a
// column of dates under it, and the dates stacked under a governed date), records each birth date
// as a DATE_OF_BIRTH detection and paints it, and paints each city of birth as a contextual
// LOCATION bar without a detection. What the caption words are is fixed by doblabel_patterns.h;
// how a value is turned into line rectangles belongs to the text-geometry mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::doblabel {

// What a caption announces. The variant names are printed in the debug lines.
enum class DobCaptionKind : uint8_t {
  Dob,          // a birth date
  CityOfBirth,  // the city or town of birth
};

// "Dob" or "CityOfBirth".
[[nodiscard]] std::string_view kind_name(DobCaptionKind kind);

// A caption of one page: the page spans it is made of (indexes, ascending), the span or label unit
// itself (borrowed from the page's span or unit lists) and its kind.
struct DobCaption {
  std::vector<size_t> members;
  const FlatSpan* span = nullptr;
  DobCaptionKind kind = DobCaptionKind::Dob;
};

// A candidate value cell of one page: its member spans and the span or label unit (borrowed).
struct DobCell {
  std::vector<size_t> members;
  const FlatSpan* span = nullptr;
};

// A value a caption governs: its trimmed text, the box of its cell and the caption's kind.
struct DobValue {
  std::string text;
  SpanBox box;
  DobCaptionKind kind = DobCaptionKind::Dob;
  friend bool operator==(const DobValue&, const DobValue&) = default;
};

// The caption kind of a text, or nothing: a whole city-of-birth caption, or a birth-date caption
// that is no question, no "have you ..." style prompt and either short (under 65 characters) or
// ended by a dot leader. A pattern past its limit is the error.
[[nodiscard]] std::expected<std::optional<DobCaptionKind>, types::PatternError> caption_kind(
    std::string_view text);

// Whether the trimmed text, with final ";" and "," removed, is a whole date.
[[nodiscard]] std::expected<bool, types::PatternError> is_date_cell(std::string_view text);

// Whether the text is a dot leader alone: it holds a leader and only spaces, full stops and
// horizontal ellipses.
[[nodiscard]] std::expected<bool, types::PatternError> is_leader_only(std::string_view text);

// Whether a trimmed cell text reads as a city of birth: one to four capitalised words of letters,
// "'", "-" and ".", which are no caption themselves and do not mention "birth".
[[nodiscard]] std::expected<bool, types::PatternError> is_city_value(std::string_view trimmed);

// Whether two boxes overlap with a positive area (touching edges do not overlap).
[[nodiscard]] bool overlaps_strictly(const SpanBox& a, const SpanBox& b);

// The page's spans by byte range: every index ordered by (byte_start, index), and apart the
// indexes of spans whose range runs backwards (they can lie inside a range they do not start in).
struct DobSpanOrder {
  std::vector<size_t> by_start;
  std::vector<size_t> backwards;
};
[[nodiscard]] DobSpanOrder span_order(std::span<const FlatSpan> spans);

// The indexes (ascending) of the page spans whose byte range lies inside [start, end):
// byte_start >= start and byte_end <= end.
[[nodiscard]] std::vector<size_t> members_inside(std::span<const FlatSpan> spans,
                                                 const DobSpanOrder& order, uint64_t start,
                                                 uint64_t end);

// Whether the caption governs the cell by position: beside it on its row with nothing but dot
// leaders between them, else below it with nothing between them, or (birth-date captions only) at
// the foot of a column of dates under it. Spans of either are never in the way.
[[nodiscard]] std::expected<bool, types::PatternError> governs(std::span<const FlatSpan> spans,
                                                               const DobCaption& caption,
                                                               const DobCell& cell);

// The dates stacked under span `first`: each next one the nearest span below the previous one
// (within 3 heights, overlapping it by more than 2 points), as long as it is a date of at most 24
// characters. Indexes in the order found.
[[nodiscard]] std::expected<std::vector<size_t>, types::PatternError> stacked_dates(
    std::span<const FlatSpan> spans, size_t first);

// The values the captions of one page govern, in record order; `page` (from 0) is for the debug
// lines, written when `debug` is set. A page without captions gives none.
[[nodiscard]] std::expected<std::vector<DobValue>, types::PatternError> page_values(
    std::span<const FlatSpan> spans, uint64_t page, bool debug);

// The pass over every page of the context: detections first, then the birth-date bars in one
// painting call and the city-of-birth bars in one contextual call. A painting error ends the pass
// with that error; a pattern past its limit ends it with the page's pattern error.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::doblabel
