// Person candidates that are really places: a one-word city before its state code ("Springfield,
// IL"), the head of a public or medical organisation after a name ("Lincoln County Sheriff"), and
// a hospital wing written as a floor number and a compass point ("4 West").
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::person_city_state {

// The compiled CITY_STATE_TAIL_RE and ORG_HEAD_AFTER_RE (person_city_state_patterns.h). Both are
// anchored with "^" at the start of their subject, so callers match them against the text cut at
// the candidate's end (text.substr(end)), not with a start offset. Compiled on first use, shared
// read-only; borrowed for the rest of the process.
[[nodiscard]] const types::Pattern& city_state_tail_re();
[[nodiscard]] const types::Pattern& org_head_after_re();

// True when the candidate [start, end), trimmed and with trailing commas dropped, is one word of
// letters, apostrophes and hyphens, and the text after its last letter is a comma and a state code
// of CITY_STATE_TAIL_RE. False for an invalid span. A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> is_city_before_state(std::string_view text,
                                                                            size_t start,
                                                                            size_t end);

// True when ORG_HEAD_AFTER_RE matches the text that starts at byte `end` (false past the text or
// inside a character). A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> org_head_follows(std::string_view text,
                                                                        size_t end);

// True when the candidate [start, end) ends in east, west, north or south, the only thing before
// it on its line is a number of one or two digits, and the rest of its line, the line above or the
// line below has a wing word (has_wing_context). False for an invalid span. Never fails.
[[nodiscard]] bool is_numbered_wing(std::string_view text, size_t start, size_t end);

// True when a word of `text` (a run of Alphabetic or Numeric characters and hyphens), ASCII
// lower-cased, is one of kWingContextWords. Never fails.
[[nodiscard]] bool has_wing_context(std::string_view text);

}  // namespace velmora::core::person_city_state
