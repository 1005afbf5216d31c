// Whether a person candidate that passed the plausibility test shows a positive sign of naming a
// person: a high model score, a listed given name among several capitalised words, an initial
// beside a listed surname, or a title, salutation or party label printed just before it. Dropping
// candidates without a sign is left to the callers.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "core/filters/name_verdict.h"
#include "types/pattern.h"

namespace velmora::core::name_context {

// The context window is this many characters (not bytes) before the candidate's start: room for
// a title, a salutation or a label with its punctuation and indentation.
inline constexpr size_t kNameContextWindowChars = 40;
// With a score this high, a name-shaped value needs no further sign.
inline constexpr double kNameShapeScore = 0.9;

// The verdict on the candidate `value` whose span starts at byte `span_start` of `page_text`, with
// the model's `score` for it; the first check that decides gives the reason:
//   (true, "score>=0.95")                 score >= kHighConfidenceNameScore and the value may be
//                                         a name on its score alone
//                                         (plausible_name::score_alone_can_name)
//   (true, "name-shape-high-score")       score >= kNameShapeScore and the value is name-shaped
//                                         (structural_name::looks_structurally_like_name)
//                                         and may be a name on its score alone
//   (true, "multi-token-shape")           two or more capitalised words (cut at white space and
//                                         commas; two or more characters, letters, apostrophes,
//                                         hyphens and periods only) and no given-name list
//   (true, "multi-token-with-first-name") such words, one holding a name token (name_db_tokens)
//                                         of TOP_FIRST_NAMES (FIRST_NAMES when that is empty) that
//                                         is not in AMBIGUOUS_SET
//   (true, "initial-plus-lastname")       a word "J" or "J." and a token of three or more letters
//                                         in LAST_NAMES, not in AMBIGUOUS_SET or NON_NAME_SET
//   (true, "listed-given-name-with-surname") such words, one of them in FIRST_NAMES (not in
//                                         AMBIGUOUS_SET), every other one a listed name or no
//                                         ordinary English word, and one at least no ordinary word
//   (true, "initial-plus-unlisted-surname") initials with their periods, then a capitalised word
//                                         of three or more letters that is no ordinary word
//   (true, "case-party")                  one capitalised word of a case's name ("Marbury v.
//                                         Madison"): " v. " or " vs. " right after or before it
//   (true, "title-precedes")              NAME_TITLE_RE ends the window ("Mr. ")
//   (true, "name-label-precedes")         NAME_LABEL_RE ends the window ("Name: ", "Dear ",
//                                         "Patient:\n  ")
//   (false, "no-context")                 otherwise.
// The window is the kNameContextWindowChars characters before `span_start` (fewer at the start of
// the text); a `span_start` past the text or inside a character gives an empty window. A NaN
// score passes no threshold. A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<NameVerdict, types::PatternError> has_name_context(
    std::string_view page_text, size_t span_start, std::string_view value, double score);

// The sign printed just before byte `span_start` of `page_text`: "title-precedes" when
// NAME_TITLE_RE ends the context window, else "name-label-precedes" when NAME_LABEL_RE does, else
// nothing. A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<std::optional<std::string_view>, types::PatternError> sign_before(
    std::string_view page_text, size_t span_start);

// Whether the capitalised word `value` at byte `span_start` of `page_text` names a party of a case
// ("Marbury v. Madison", "Gibbons vs. Ogden"): " v. " or " vs. " stands right after or before it.
[[nodiscard]] bool is_case_party(std::string_view page_text, size_t span_start,
                                 std::string_view value);

// Whether the person candidate `value` at byte `span_start` of `page_text` is a name without any
// help from a model score: plausible (plausible_name::is_plausible_name) and with a name context
// (has_name_context), both judged with a score of 0. A pass that looks at pages again after the
// first detection uses it so that it adds no name the model's score alone would make. A pattern
// limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> names_without_score(
    std::string_view page_text, size_t span_start, std::string_view value);

}  // namespace velmora::core::name_context
