// The street line of a mailing address ("1234 Oak Lane Apt 5") told apart from the lines that
// look like one: numbered captions, date lines and sentences that begin with a number.
#pragma once

#include <string_view>

namespace velmora::engine::nameblock {

// True when a White_Space token of `text`, trimmed to its alphanumeric core and upper-cased
// (ASCII), is one of the street suffixes ("Oak Ln.", "(Hwy)").
[[nodiscard]] bool street_line_has_suffix(std::string_view text);

// True when `line` reads as the street line of an address: one to six digits, white space, then a
// token with two or more letters, unless it is a numbered caption, a day-month-year date or a
// street caption or narrative. No suffix is needed ("1234 Oak" is one).
[[nodiscard]] bool is_street_line(std::string_view line);

}  // namespace velmora::engine::nameblock
