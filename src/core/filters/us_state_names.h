// The names of the US states, the District of Columbia and Puerto Rico (kUsStateNames), as a whole
// text or inside one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::us_state_names {

// True when `text`, trimmed and with its inner white space collapsed to single spaces, is a state
// name in any ASCII letter case ("new   york"); "York" and "Washington DC" are not. Never fails.
[[nodiscard]] bool is_us_state_name(std::string_view text);

// True when a state name occurs in `text` as a whole word (or words), in any letter case. A pattern
// limit hit is returned as the error.
[[nodiscard]] std::expected<bool, types::PatternError> contains_us_state_name(
    std::string_view text);

// The state names as a pattern alternation, longest first (equal lengths in list order, so "West
// Virginia" is tried before "Virginia"), each space written "[ ]" so that the text also serves
// (?x) patterns. Built on first use; borrowed for the rest of the process.
[[nodiscard]] const std::string& state_name_alternation();

// The compiled CONTAINS_US_STATE_NAME_RE: "\b(?i:" + state_name_alternation() + ")\b". Compiled
// on first use, shared read-only; borrowed for the rest of the process.
[[nodiscard]] const types::Pattern& contains_us_state_name_re();

}  // namespace velmora::core::us_state_names
