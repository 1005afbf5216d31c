// The two text filters that the labeled recognizers share: white-space stripping of a captured
// value, and cutting off the day or month of a date that a value's pattern swallowed. Which values
// to filter is left to the recognizers.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::core::filters {

// `text` without Unicode White_Space at either end; borrowed from `text`. Never fails.
[[nodiscard]] std::string_view ascii_strip(std::string_view text);

// The end of the value [start, end) of `text` with a trailing one- or two-digit date head cut
// off: in "12345678 01/15/2024" a value "12345678 01" ends after "12345678". The end is kept
// unless a "/" and a digit follow the value, the value does not end in digits only, one or two
// digits end it after a space, tab or "-", and that separator run does not reach back to `start`.
// Returns at most `end`; a span that is reversed, past the text or off character boundaries keeps
// its end (callers pass spans of pattern matches). Never fails.
[[nodiscard]] size_t trim_trailing_date_head(std::string_view text, size_t start, size_t end);

}  // namespace velmora::core::filters
