// Unicode character properties and scalar iteration for decoded text: the classes that decide whether shown
// text matters (letters, digits, white space). Normalisation and case mapping are left to their users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::types {

// Alphabetic or numeric (Unicode Alphabetic property, or general category Nd, Nl or No).
[[nodiscard]] bool is_alphanumeric(char32_t c);
// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_space(char32_t c);

// The scalars of UTF-8 text; an ill-formed sequence gives U+FFFD. Never fails.
[[nodiscard]] std::vector<char32_t> utf8_scalars(std::string_view s);

// Appends the UTF-8 form of `c` (a surrogate or a value past U+10FFFF gives U+FFFD).
void append_utf8(std::string& out, char32_t c);

}  // namespace velmora::types
