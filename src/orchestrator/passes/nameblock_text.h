// Text helpers shared by the address-block modules (caption, street lines, page lines, blocks): the
// scalar at a byte offset, White_Space words, ASCII case changes that keep byte offsets, and the
// five-digit run that marks a ZIP line. Inline so that every module reads words the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::nbtext {

// One decoded scalar and the bytes it takes. An ill-formed sequence reads as U+FFFD of one byte,
// so a walk always advances.
struct Scalar {
  char32_t c = 0;
  size_t len = 1;
};

[[nodiscard]] inline Scalar scalar_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    c = b0 & 0x07;
  } else {
    return {0xFFFD, 1};
  }
  if (i + need >= s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!types::is_utf8_continuation(b)) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  if (!types::is_scalar_value(c)) return {0xFFFD, 1};
  return {c, need + 1};
}

// The scalar that ends just before byte `end` (end > 0), walking back over continuation bytes.
[[nodiscard]] inline Scalar scalar_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  size_t steps = 0;
  while (i > 0 && steps < 3 && types::is_utf8_continuation(static_cast<unsigned char>(s[i]))) {
    --i;
    ++steps;
  }
  const Scalar sc = scalar_at(s, i);
  if (i + sc.len != end) return {0xFFFD, 1};
  return sc;
}

[[nodiscard]] inline std::string_view trim(std::string_view s) {
  return types::trim_unicode_space(s);
}

[[nodiscard]] inline std::string_view trim_leading(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const Scalar sc = scalar_at(s, i);
    if (!types::is_unicode_space(sc.c)) break;
    i += sc.len;
  }
  return s.substr(i);
}

// The maximal runs of non-White_Space characters, in order.
[[nodiscard]] inline std::vector<std::string_view> ws_words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    const Scalar sc = scalar_at(s, i);
    if (types::is_unicode_space(sc.c)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += sc.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

[[nodiscard]] inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] inline bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }

[[nodiscard]] inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[nodiscard]] inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

[[nodiscard]] inline bool has_ascii_digit(std::string_view s) {
  for (char c : s)
    if (is_ascii_digit(c)) return true;
  return false;
}

// A maximal run of ASCII digits exactly five long (a ZIP code's shape; four or six is none).
[[nodiscard]] inline bool has_five_digit_run(std::string_view s) {
  size_t run = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && is_ascii_digit(s[i])) {
      ++run;
      continue;
    }
    if (run == 5) return true;
    run = 0;
  }
  return false;
}

// `s` without the leading and trailing characters that are not Unicode alphanumeric.
[[nodiscard]] inline std::string_view trim_non_alnum(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    const Scalar sc = scalar_at(s, a);
    if (types::is_alphanumeric(sc.c)) break;
    a += sc.len;
  }
  size_t b = s.size();
  while (b > a) {
    const Scalar sc = scalar_before(s, b);
    if (types::is_alphanumeric(sc.c)) break;
    b -= sc.len;
  }
  return s.substr(a, b - a);
}

// `s` without the leading and trailing bytes that are not ASCII letters or digits.
[[nodiscard]] inline std::string_view trim_non_ascii_alnum(std::string_view s) {
  size_t a = 0;
  while (a < s.size() && !is_ascii_alnum(s[a])) ++a;
  size_t b = s.size();
  while (b > a && !is_ascii_alnum(s[b - 1])) --b;
  return s.substr(a, b - a);
}

[[nodiscard]] inline size_t count_alphabetic(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const Scalar sc = scalar_at(s, i);
    if (types::is_alphabetic(sc.c)) ++n;
    i += sc.len;
  }
  return n;
}

}  // namespace velmora::engine::nbtext
