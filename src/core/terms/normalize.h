// The text rules of the term index: when two occurrences are one term, how a term is shown, and how
// term lists are sorted. Every operation is a pure function of its arguments over UTF-8 text,
// handled character by character (an ill-formed sequence reads as U+FFFD); none keeps state or can
// fail.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/terms/term_request.h"

namespace velmora::core::terms::normalize {

// The character sets the rules share. A digit is "0" to "9" or any character of general category
// N (Nd, Nl, No: "²", "½" and "Ⅻ" count). A letter is alphabetic and not a digit. Horizontal space
// is white space without the line and paragraph breaks (U+000A to U+000D, U+0085, U+2028, U+2029).
[[nodiscard]] bool is_digit(char32_t c);
[[nodiscard]] bool is_letter(char32_t c);
[[nodiscard]] bool is_horizontal_space(char32_t c);

// Splits at every Unicode white-space character, drops empty pieces, joins with one U+0020.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);

// The comparison form: white space collapsed, rule marks dropped at both ends, trailing " ,:;"
// dropped, then the full lower-case mapping.
[[nodiscard]] std::string norm_text(std::string_view text);

// The value as the index folds and shows it (letter case kept): white space collapsed, rule marks
// dropped, trailing " ,:;" dropped, edge wrappers stripped, and for dates, phones, SSNs and
// accounts every trailing full stop dropped.
[[nodiscard]] std::string normalized_value(std::string_view text, TermType type);

// "{type}|num:{digits}" for SSNs and accounts with three or more digits, else "{type}|txt:{lower}";
// none when the normalised value is empty.
[[nodiscard]] std::optional<std::string> group_key(std::string_view text, TermType type);

// Drops matching (or unmatched) brackets and quotes at the ends of a text.
[[nodiscard]] std::string strip_edge_wrappers(std::string_view text);

// The masked display of a number: at most the last four digits shown, "••" for the rest. A text
// without digits comes back as it was (ill-formed sequences read as U+FFFD); the result is never
// more than five bytes longer than that.
[[nodiscard]] std::string mask(std::string_view text);

// Splits at U+0020 only, drops trailing ",:;" of each piece and empty pieces.
[[nodiscard]] std::vector<std::string> tokenize(std::string_view text);

// One letter, or one letter followed by ".".
[[nodiscard]] bool is_initial_token(std::string_view text);

// Joins fragment texts with one U+0020, or with none where a digit (or "-") meets a digit.
[[nodiscard]] std::string join_fragments(const std::vector<std::string>& texts);

// One (class, value) pair per character: 0 white space, 1 the listed punctuation (value its
// position), 2 other symbols, 3 digits, 4 alphabetic (value the first character of its lower-case
// mapping).
using CollationElement = std::pair<uint8_t, uint32_t>;
[[nodiscard]] std::vector<CollationElement> collation_key(std::string_view text);
// The pair of one character, as collation_key gives it (exposed for the whole-range table test).
[[nodiscard]] CollationElement collation_element(char32_t c);

// Compares collation keys element by element; a prefix comes first; letter case never decides.
[[nodiscard]] std::strong_ordering case_insensitive_cmp(std::string_view a, std::string_view b);

// The text without its trailing U+0020, ",", ":" and ";" characters.
[[nodiscard]] std::string strip_trailing_punctuation(std::string_view text);

}  // namespace velmora::core::terms::normalize
