// UTF-8 checks and lossy conversion for texts that come from the outside
// (paths, command lines, file names). Never fails.
#pragma once

#include <string>
#include <cstdint>
#include <string_view>

namespace velmora::types {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Bytes of the longest well-formed prefix of `s`: the offset of its first
// ill-formed sequence, or s.size() when there is none.
[[nodiscard]] size_t valid_utf8_prefix(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the common "lossy" convention).
[[nodiscard]] std::string to_utf8_lossy(std::string_view s);

// Number of Unicode scalar values in valid UTF-8 text.
[[nodiscard]] size_t utf8_length(std::string_view s);

// The first `n` scalar values of valid UTF-8 text (the whole text when shorter).
[[nodiscard]] std::string_view utf8_prefix(std::string_view s, size_t n);

// True for the bytes 10xxxxxx, which continue a character and never start one.
[[nodiscard]] constexpr bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A Unicode scalar value: a code point up to U+10FFFF that is not a surrogate.
[[nodiscard]] constexpr bool is_scalar_value(uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// True when byte offset `at` of `s` starts a character or is its end; false
// inside a character and past the end.
[[nodiscard]] constexpr bool is_char_boundary(std::string_view s, size_t at) {
  return at == s.size() || (at < s.size() && !is_utf8_continuation(static_cast<unsigned char>(s[at])));
}

// `s` without Unicode White_Space at both ends (valid UTF-8 expected).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view s);

}  // namespace velmora::types
