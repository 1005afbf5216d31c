// The name-label pass ("namelabel"): paints as PERSON the names a form prints in the field of a
// person-name caption ("Employee's name", "Patient name", "Nombre completo"): to the right of the
// caption, under it, on the next line, or down its column in a table, and a lone given name under
// a first-name caption. It reads every page and every OCR-read image region of the context. What
// counts as a name, an organisation or an institution is left to the core name filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::namelabel {

// Captions are read from runs of at most this many spans of one row, of at most this many bytes
// of joined text (the sizes of the longest person captions, line number included).
inline constexpr size_t kLabelMaxSpans = 8;
inline constexpr size_t kLabelMaxBytes = 48;

// Whether a label candidate (a span or a label unit) is a person caption: not rotated, trimmed
// text of at most kLabelMaxBytes bytes, the person-caption pattern matches its text and the
// organisation-caption pattern does not (tried only after a person match). A pattern past its
// limit is the error.
[[nodiscard]] std::expected<bool, types::PatternError> is_person_label(const FlatSpan& candidate);

// The labels of one page or region: every span, then the units of every run of 2 to
// kLabelMaxSpans spans of a row chain, then the row-prefix units, each kept when it is a person
// caption, in that order.
[[nodiscard]] std::expected<std::vector<FlatSpan>, types::PatternError> collect_labels(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> all_runs,
    std::span<const FlatSpan> prefixes);

// Whether a cell's text reads as a person's name that a caption may govern: name-shaped once
// ",", "-", "/", "\" and U+2013 separate words, no possessive or pronoun word ("my", "the",
// "your", ...), not a number caption ("... no.", "#"), a word of two letters or more, and neither
// a registered caption, an identifier or person caption, an institution nor an organisation line
// (a practice named after people stays a name). The text is trimmed first.
[[nodiscard]] std::expected<bool, types::PatternError> person_value_ok(std::string_view text);

// The caption half of the name-field route: `caption` is not rotated, reads as a name-part
// caption and names a first, middle or given name (a last- or family-name caption does not).
[[nodiscard]] std::expected<bool, types::PatternError> name_field_caption_text(
    const FlatSpan& caption);
// The value half: one capitalised word of more than three letters, not ending in ":", that is
// no caption, is a plausible name, and folds to a listed given name outside the ambiguous month,
// season and caption words ("June", "Mark").
[[nodiscard]] std::expected<bool, types::PatternError> name_field_value_ok(std::string_view value);
// Name-field-caption: both halves, and the caption governs the value's box by R1, R2 or R3.
[[nodiscard]] std::expected<bool, types::PatternError> name_field_caption(const FlatSpan& caption,
                                                                          std::string_view value,
                                                                          const SpanBox& value_box);

// The governing rules of a caption box `label` over a value box `value`. With h the largest of
// the two heights and 1, and gap the value's top less the caption's bottom:
// R1, same row: centres within 0.7 h, the value starting at most 2 pt left of the caption's right
// edge and at most kSameRowReach pt right of it.
inline constexpr float kSameRowReach = 400.0F;
[[nodiscard]] bool governs_same_row(const SpanBox& label, const SpanBox& value);
// R2, directly below: the caption's bottom at most 2 pt under the value's top, horizontal overlap
// above 2 pt, gap at most 2.2 h.
[[nodiscard]] bool governs_below(const SpanBox& label, const SpanBox& value);
// R3, next line: as R2 without the overlap, the value starting at most 2 pt left of the caption's
// left edge and at most kNextLineReach pt right of it.
inline constexpr float kNextLineReach = 320.0F;
[[nodiscard]] bool governs_next_line(const SpanBox& label, const SpanBox& value);
// R1, R2 or R3.
[[nodiscard]] bool governs_near(const SpanBox& label, const SpanBox& value);
// R4, a column of a table: the value (spans[value], which the caller has found name-like) lies
// under the caption with overlap above 2 pt and a gap of at most 12 h, its row holds a cell with
// an ASCII digit at or right of its right edge, and every non-empty cell between caption and value
// in the value's column reads as a name (person_value_ok). Scans the spans only once the box tests
// hold.
[[nodiscard]] std::expected<bool, types::PatternError> governs_column(
    const SpanBox& label, std::span<const FlatSpan> spans, size_t value);

// The row text of every span: the text of its whole row chain joined into one unit, or its own
// trimmed text outside a chain.
[[nodiscard]] std::vector<std::string> row_texts(std::span<const FlatSpan> spans);

// The pass: reads the pages, then the context's region extracts, appends one PERSON detection per
// accepted value and paints every occurrence of each on its page in one call. The summary reads
// "{} label-governed person name(s) painted ({} rects)", or "no label-governed person-name
// survivors". A page whose extraction fails is skipped; a pattern past its limit or a failed
// paint is the error (detections appended before a failed paint stay).
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::namelabel
