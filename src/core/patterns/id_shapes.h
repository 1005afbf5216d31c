// Shape tests for a value found beside an identity label: can it be the licence plate, passport,
// driver's licence, insurance member, prescription, student or national identity number that the
// label announces? Each test is a pure predicate over one borrowed text; what a label announces
// and whether the value is reported are left to the recognizers that call them.
//
// Letter means an ASCII letter, digit an ASCII digit (no other script counts as either), upper
// case means "A" to "Z", lengths are in bytes, trimming removes Unicode White_Space at both ends
// and space means U+0020 alone. None of the functions fails or keeps state.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::core::id_shapes {

// The two-letter region codes a licence number or plate may start with: the 50 US states, the US
// district and territories, and the Canadian provinces and territories. Case-sensitive.
inline constexpr std::string_view kRegionCodes[] = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
    "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
    "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
    "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI", "GU", "AS", "MP",
    "AB", "BC", "MB", "NB", "NL", "NS", "NT", "NU", "ON", "PE", "QC", "SK", "YT",
};
static_assert(std::size(kRegionCodes) == 69);

// Letters and digits of a text: alnum = letters + digits.
struct Counts {
  uint64_t alnum = 0;
  uint64_t digits = 0;
  uint64_t letters = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};
[[nodiscard]] Counts counts(std::string_view text);

// The digits of `text`, in order (digits::extract_digits).
[[nodiscard]] std::string digits_of(std::string_view text);

// True when the untrimmed `text` is a date written in digits: two or three digit pieces split at
// ".", "-" or "/" (day and month in either order then a two- or four-digit year; a year then month
// and day; a year and month, or month and year, with a "19"/"20" year and a month 1 to 12).
[[nodiscard]] bool is_numeric_date(std::string_view text);

// A leading region code cut off a licence number ("CA-D1234567" gives ("CA", "D1234567")): when
// `text` is longer than three bytes and its third byte is a space, tab or "-" after one of
// kRegionCodes. The rest loses its leading white space. Both parts are borrowed from `text`.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string_view>> split_state_prefix(
    std::string_view text);

// Upper-case letters, digits and at most one space or "-"; 5 to 8 letters and digits, 2 or more
// of them digits. On the untrimmed text, without date or placeholder tests.
[[nodiscard]] bool plate_body_shaped(std::string_view text);
// The trimmed text is no numeric date, and it (or its rest after a region code) is a plate body.
[[nodiscard]] bool plate_shaped(std::string_view text);

// Untrimmed: 6 to 12 upper-case letters and digits only, 3 or more digits, at most 6 letters.
[[nodiscard]] bool passport_shaped(std::string_view text);
// Three or more space-separated groups of 2-3 digits, or 5 to 22 bytes of upper-case letters,
// digits and "-"; 5 to 20 letters and digits, 4 or more digits.
[[nodiscard]] bool dl_number_shaped(std::string_view text);
// Upper-case letters, digits, "-" and space (4 of those two at most); 5 to 20 letters and digits,
// 2 or more digits, and 2 or more letters when the digits are 3 or fewer.
[[nodiscard]] bool member_id_shaped(std::string_view text);
// An optional upper-case "RX" and the spaces and hyphens after it, 5 to 10 digits, and an optional
// refill suffix of "-" and 1 to 3 digits.
[[nodiscard]] bool rx_number_shaped(std::string_view text);
// Letters of either case, digits and "-", no space; 5 to 18 letters and digits, 5 or more digits;
// a year, "-" and two or four digits ("2019-12", "2019-1234") is not a student number.
[[nodiscard]] bool student_id_shaped(std::string_view text);
// Upper-case letters, digits, space, "-" and "."; 6 to 20 letters and digits, 4 or more digits.
[[nodiscard]] bool national_id_shaped(std::string_view text);
// Besides the rules above, plate_shaped, dl_number_shaped, member_id_shaped, student_id_shaped and
// national_id_shaped refuse a numeric date, and every test but the two plate tests refuses
// placeholder digits (digits::digits_are_placeholder).

}  // namespace velmora::core::id_shapes
