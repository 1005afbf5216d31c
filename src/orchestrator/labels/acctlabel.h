// The account label pass: paints account, policy, loan and routing numbers that stand beside or
// just under a printed caption ("Account Number:", "Policy No.", "Loan ID", "Routing Number").
// It reads page geometry only: captions are page spans or label units, values are page spans or
// digit-run units, and a caption governs a value in its row (with nothing printed between them) or
// in its column just below it. The caption decides the entity type. A value found is hidden
// wherever it occurs on its page; its occurrences on other pages are left to the second
// cross-reference run, which propagates what this pass records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/entry/error.h"
#include "orchestrator/passes/textgeom.h"
#include "orchestrator/run/pipeline.h"
#include "types/pattern.h"

namespace velmora::engine::acctlabel {

inline constexpr std::string_view kPassName = "acctlabel";

// Label units of up to 8 spans and 60 bytes: long enough for "Account Number (checking):" printed
// word by word, short enough that a sentence ending in a caption word stays out.
inline constexpr size_t kUnitMaxWords = 8;
inline constexpr size_t kUnitMaxBytes = 60;
// Digit groups and comb cells join a run across gaps of up to 1.2 heights.
inline constexpr float kDigitRunGap = 1.2F;
// A caption's trimmed text is at most 60 bytes; a candidate's at most 40 characters.
inline constexpr size_t kLabelMaxBytes = 60;
inline constexpr size_t kCandidateMaxChars = 40;

// A caption found on a page: the span or unit holding it, the index of the page span it starts
// at, and the entity type its caption gives (a static string).
struct Label {
  const FlatSpan* text = nullptr;  // borrowed from the page spans or the page's label units
  size_t span_index = 0;
  std::string_view entity;
};

// A value token: a byte range [begin, end) of the candidate's text.
struct Token {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

// How a token stands to a label: in its row, or in its column just below it.
struct Relation {
  bool row = false;
  bool column = false;
};

// The value shape of a token: 6 to 19 ASCII digits, not a hyphenated date, at least 3 different
// digits. Errors: the date pattern past its limits.
[[nodiscard]] std::expected<bool, types::PatternError> value_token_ok(std::string_view token);

// The entity type that a caption candidate's text gives ("BANK_ACCOUNT", "LABELED_ID",
// "ROUTING_NUMBER"), or nothing when the text is no caption: its trimmed text is longer than 60
// bytes or no caption pattern matches its end-trimmed text (patterns tried account, policy, loan,
// routing). Rotation is the caller's test. Errors: a pattern past its limits.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError> caption_entity(
    std::string_view text);

// The page's labels: its spans in order (each its own index), then the label units in order (each
// with the index of the first span starting at the unit's byte, 0 when none does). Rotated spans
// and units take no part. The labels borrow from `spans` and `units`.
[[nodiscard]] std::expected<std::vector<Label>, types::PatternError> collect_labels(
    std::span<const FlatSpan> spans, std::span<const FlatSpan> units);

// The value tokens of a candidate text. A page span whose trimmed text holds a space and reads as
// two to four digit groups (not a spaced date, of value shape) is one token, the trimmed text;
// otherwise every match of the value pattern, left to right. Digit-run units (`page_span` false)
// always take the value pattern. Errors: a pattern past its limits.
[[nodiscard]] std::expected<std::vector<Token>, types::PatternError> candidate_tokens(
    std::string_view text, bool page_span);

// The box of the token at page bytes [s, e) of a candidate. A digit-run unit's token has the
// unit's box. A page span's token spans its characters in [s, e) vertically as the span; when no
// character gives a finite, non-empty extent it is interpolated over the span's byte range.
[[nodiscard]] SpanBox token_box(const FlatSpan& candidate, bool digit_run, uint64_t s, uint64_t e);

// The row relation (centres within 0.7 heights, the token starting at most 2 pt left of the
// label's end and at most 250 pt right of it) and, without it, the column relation (the token's
// top at most 2 pt above the label's bottom, more than 2 pt of horizontal overlap, at most 1.8
// heights below). Heights are the larger of the two, at least 1 pt.
[[nodiscard]] Relation relation_of(const SpanBox& label, const SpanBox& token);

// Whether the token starts far enough right of the label's end (more than 1 pt each side) for
// something to be printed between them.
[[nodiscard]] bool has_row_gap(const SpanBox& label, const SpanBox& token);

// Whether `span` is printed in the row gap between a label ending at `label.x1` and the token:
// upright, not blank, centred within 0.7 token heights of the token, and overlapping the gap
// (label end + 1 to token start - 1) by more than 2 pt.
[[nodiscard]] bool intervenes(const FlatSpan& span, const SpanBox& label, const SpanBox& token);

// Whether some page span other than the label's (`label_index`) and the candidate's
// (`candidate_index`, at or past spans.size() for a digit-run unit) intervenes.
[[nodiscard]] bool has_intervening(std::span<const FlatSpan> spans, size_t label_index,
                                   size_t candidate_index, const SpanBox& label,
                                   const SpanBox& token);

// Whether the label governs the token `token_text` with box `token`, found in candidate
// `candidate_index` (page spans first, then digit-run units). A routing caption governs only
// tokens of exactly 9 ASCII digits; in the row a digit-run token must be centred within the
// label's height, a page-span token must have no intervening span; in the column nothing more.
[[nodiscard]] bool label_governs(const Label& label, std::span<const FlatSpan> spans,
                                 size_t candidate_index, std::string_view token_text,
                                 const SpanBox& token);

// The pass over every page: hits are appended to the context's detections after the last page,
// and all bars painted in one call. A page that cannot be extracted is skipped. Errors: a
// pattern past its limits (the page's DETECT_FAILED refusal), and those of PipelineCtx::paint,
// unchanged.
[[nodiscard]] std::expected<PassReport, EngineError> run(PipelineCtx& ctx);

}  // namespace velmora::engine::acctlabel
