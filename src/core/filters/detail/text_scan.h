// Character-level scanning shared by the address and organisation filters: UTF-8 decoding at a
// byte offset, span checks, Unicode White_Space trimming and word cutting, and the ASCII-only
// lower-casing every word table is compared under. All functions take valid UTF-8 (an ill-formed
// byte reads as U+FFFD, one byte long), return views into their argument or owned texts, and never
// fail.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/name_db.h"

namespace velmora::core::text_scan {

// The scalar that starts at byte `at` (< s.size()) and its length in bytes.
struct Scalar {
  char32_t c = 0;
  size_t size = 1;
};
[[nodiscard]] Scalar decode_scalar(std::string_view s, size_t at);

// The start of the scalar that ends at byte `end` (0 < end <= s.size()).
[[nodiscard]] size_t scalar_start_before(std::string_view s, size_t end);

// True when [start, end) is in order, inside `text` and cut at character boundaries.
[[nodiscard]] bool is_valid_span(std::string_view text, size_t start, size_t end);
// The largest character boundary of `text` at or before `at` (which is at most text.size()).
[[nodiscard]] size_t floor_char_boundary(std::string_view text, size_t at);

[[nodiscard]] bool is_ascii_digit(char c);
[[nodiscard]] bool is_ascii_letter(char c);
// A-Z only.
[[nodiscard]] bool is_ascii_upper(char c);
// A-Z, a-z or 0-9.
[[nodiscard]] bool is_ascii_alnum(char c);
// Only A-Z, respectively a-z, change; every other byte is kept.
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);
// Byte-wise equality with A-Z and a-z taken as equal.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

// `s` without leading, respectively trailing, Unicode White_Space.
[[nodiscard]] std::string_view trim_start_space(std::string_view s);
[[nodiscard]] std::string_view trim_end_space(std::string_view s);
[[nodiscard]] bool has_unicode_space(std::string_view s);

// `s` without the characters at either end that are neither Alphabetic nor Numeric.
[[nodiscard]] std::string_view strip_non_alphanumeric(std::string_view s);

// The maximal runs of ASCII letters and digits of `s` (every other byte, every non-ASCII character
// included, separates runs), lower-cased, in order.
[[nodiscard]] std::vector<std::string> ascii_alnum_runs_lower(std::string_view s);

// Whether `word` equals one of `table`'s entries, byte for byte.
[[nodiscard]] bool in_word_table(std::span<const std::string_view> table, std::string_view word);

// The line of `text` that holds byte `at`: from just after the last line feed before `at` to the
// next line feed at or after it (or the end of the text); the line feed itself is in neither.
struct LineBounds {
  size_t begin = 0;
  size_t end = 0;
};
[[nodiscard]] LineBounds line_around(std::string_view text, size_t at);

// The at most `max_bytes` bytes of `text` that end at byte `at` (<= text.size()), starting at a
// character boundary (so a little more when the cut falls inside a character), without the
// Unicode White_Space at their end: the few words a caption stands after.
[[nodiscard]] std::string_view window_before(std::string_view text, size_t at, size_t max_bytes);

// Shared word and character tests of the name, address and institution filters.

// How many characters of `s` are Alphabetic (Other_Alphabetic included).
[[nodiscard]] size_t count_alphabetic(std::string_view s);
[[nodiscard]] bool has_alphabetic(std::string_view s);
[[nodiscard]] bool has_ascii_digit(std::string_view s);
// Every byte of `s` is an ASCII digit (so also for "").
[[nodiscard]] bool all_ascii_digits(std::string_view s);
// The number the two ASCII digits at `at` and `at + 1` spell (the caller checked them).
[[nodiscard]] int two_digits_at(std::string_view s, size_t at);
// A capital: A-Z or any Uppercase character.
[[nodiscard]] bool is_upper_letter(char32_t c);
// Whether `word` begins with a capital (false for "").
[[nodiscard]] bool starts_upper(std::string_view word);
// "Q" or "Q.": one of A-Z, with at most one period after it.
[[nodiscard]] bool is_ascii_initial(std::string_view word);
// `s` without the commas, periods, colons and semicolons at its end ("Smith," -> "Smith").
[[nodiscard]] std::string_view strip_trailing_name_punct(std::string_view s);
// `s` without Unicode White_Space at either end.
[[nodiscard]] std::string_view trim_space(std::string_view s);
// The non-empty pieces of `s` between runs of Unicode White_Space and commas, in order.
[[nodiscard]] std::vector<std::string_view> split_at_space_and_comma(std::string_view s);
// Whether `haystack` holds one of `phrases` as a substring, byte for byte (callers pass ASCII
// lower-cased text against the lower-case tables).
[[nodiscard]] bool holds_any_phrase(std::string_view haystack,
                                    std::span<const std::string_view> phrases);
// Whether `word`, folded as the name lists are, is a listed given name or surname.
[[nodiscard]] bool is_listed_name_word(std::string_view word);
// `words` as a set for the name filters' membership tests.
[[nodiscard]] NameSet word_set_of(std::span<const std::string_view> words);

}  // namespace velmora::core::text_scan
