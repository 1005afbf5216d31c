// Phone numbers that the North-American pattern of the leak sweep does not describe: numbers with
// an international lead ("+", "00", or "(+cc)") and a known country code, and national numbers
// printed right after a phone label ("Tel.", "Mobile", "Teléfono"). Only byte spans are returned;
// turning them into hits is left to the leak sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "types/pattern.h"

namespace velmora::engine::intlphone {

// A phone number's byte range in the searched text, [start, end).
using PhoneSpan = std::pair<uint64_t, uint64_t>;

// The phone spans of `text`, sorted by start, then end; no span starts inside an earlier one.
// Every search stops at the end of its line, and the work per candidate is bounded. The only
// failure is a pattern search that does not finish (its limit), returned rather than read as "no
// phone".
[[nodiscard]] std::expected<std::vector<PhoneSpan>, types::PatternError> find_intl_phones(
    std::string_view text);

// The line holding byte `pos`: from one past the last line feed before it (0 when none) to the
// first line feed at or after it (the text's end when none).
[[nodiscard]] std::pair<size_t, size_t> line_bounds(std::string_view text, size_t pos);

// Whether a phone label ends right before `pos`: LABEL_RE over the window from max(pos - 40,
// line_start), moved forward to a character boundary, to `pos`.
[[nodiscard]] std::expected<bool, types::PatternError> label_before(std::string_view text,
                                                                    size_t line_start, size_t pos);

// True when a number may end at `pos`: the text ends there, or the character there is neither a
// letter or number nor "%", and is not a ",", "." or ":" directly followed by an ASCII digit.
[[nodiscard]] bool clean_tail(std::string_view text, size_t pos);

// The length of the country code that `digits` (ASCII digits) begins with, or nothing.
[[nodiscard]] std::optional<size_t> country_code_len(std::string_view digits);

// The (minimum, maximum) count of national digits, a trunk "0" not counted, for a country code.
[[nodiscard]] std::pair<size_t, size_t> national_bounds(std::string_view country_code);

// True when the national digits (trunk "0" dropped) begin with a service prefix of the country
// code (toll-free and premium ranges), which are no person's number.
[[nodiscard]] bool has_service_prefix(std::string_view country_code, std::string_view national);

}  // namespace velmora::engine::intlphone
