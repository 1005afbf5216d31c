// Text helpers shared by the address-block modules (caption, street lines, page lines, blocks): the
// scalar at a byte offset, White_Space words, ASCII case changes that keep byte offsets, and the
// five-digit run that marks a ZIP line. Inline so that every module reads words the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::nbtext {

// One decoded scalar and the bytes it takes, as the filters' scanner decodes it: an ill-formed
// sequence reads as U+FFFD of one byte, so a walk always advances.
struct Scalar {
  char32_t c = 0;
  size_t len = 1;
};

[[nodiscard]] inline Scalar scalar_at(std::string_view s, size_t i) {
  const core::text_scan::Scalar sc = core::text_scan::decode_scalar(s, i);
  return {sc.c, sc.size};
}

// The scalar that ends just before byte `end` (end > 0), walking back over continuation bytes.
[[nodiscard]] inline Scalar scalar_before(std::string_view s, size_t end) {
  return scalar_at(s, core::text_scan::scalar_start_before(s, end));
}

[[nodiscard]] inline std::string_view trim(std::string_view s) {
  return types::trim_unicode_space(s);
}

[[nodiscard]] inline std::string_view trim_leading(std::string_view s) {
  return core::text_scan::trim_start_space(s);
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

using core::text_scan::ascii_lower;
using core::text_scan::ascii_upper;
using core::text_scan::count_alphabetic;
using core::text_scan::has_ascii_digit;
using core::text_scan::is_ascii_alnum;
using core::text_scan::is_ascii_digit;
using core::text_scan::is_ascii_letter;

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
  return core::text_scan::strip_non_alphanumeric(s);
}

// `s` without the leading and trailing bytes that are not ASCII letters or digits.
[[nodiscard]] inline std::string_view trim_non_ascii_alnum(std::string_view s) {
  size_t a = 0;
  while (a < s.size() && !is_ascii_alnum(s[a])) ++a;
  size_t b = s.size();
  while (b > a && !is_ascii_alnum(s[b - 1])) --b;
  return s.substr(a, b - a);
}

}  // namespace velmora::engine::nbtext
