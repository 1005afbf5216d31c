// Predicates over the ASCII digits of a candidate value, shared by the labeled recognizers, the
// identifier shape tests, the form passes and the leak sweeps. Only "0" to "9" count as digits:
// a digit of another script is a character like any other. What a value means is left to callers.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core::digits {

// The ASCII digits of `text`, in order; every other character is dropped. Never fails.
[[nodiscard]] std::string extract_digits(std::string_view text);

// True when the digits of `text` are shaped as a US individual taxpayer number: exactly nine,
// the first "9", the fourth and fifth a group from 50-65, 70-88, 90-92 or 94-99, and the last four
// not "0000". Never fails.
[[nodiscard]] bool is_itin_shaped(std::string_view text);

// True when the digits of `text` can be a social-security number as the SSA issues them:
// exactly nine, the area (first three) not 000, 666 or 9xx, the group (next two) not 00 and the
// serial (last four) not 0000. Never fails.
[[nodiscard]] bool is_ssn_shaped(std::string_view text);

// True when `text` begins with two ASCII digits that the IRS uses as an EIN prefix (none of 00,
// 07-09, 17-19, 28, 29, 49, 69, 70, 78, 79, 89, 96 and 97). Never fails.
[[nodiscard]] bool has_ein_prefix(std::string_view text);

// True when `text` (usually a digit string) looks like filler rather than a real number: at least
// six bytes and either at most two distinct characters ("000000", "121212") or a run of consecutive
// digits up or down, wrapping between 9 and 0 ("890123", "876543"). Never fails.
[[nodiscard]] bool digits_are_placeholder(std::string_view text);

}  // namespace velmora::core::digits
