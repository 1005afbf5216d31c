// Reading single characters of UTF-8 text at byte offsets, as the leak sweeps' context rules do:
// the character at an offset, the one before it, and windows widened to character boundaries.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::engine::leak_chars {

// The longest UTF-8 sequence.
inline constexpr size_t kMaxCharBytes = 4;

// The offset moved back to the nearest character boundary (the text's end when past it).
[[nodiscard]] inline size_t floor_boundary(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  while (at > 0 && !types::is_char_boundary(text, at)) --at;
  return at;
}
// The offset moved forward to the nearest character boundary (the text's end when past it).
[[nodiscard]] inline size_t ceil_boundary(std::string_view text, size_t at) {
  if (at >= text.size()) return text.size();
  while (at < text.size() && !types::is_char_boundary(text, at)) ++at;
  return at;
}

// The character that starts at `at` and its byte length; nothing at or past the end. An ill-formed
// sequence reads as U+FFFD.
struct CharAt {
  char32_t c = 0;
  size_t len = 0;
};
[[nodiscard]] inline std::optional<CharAt> char_at(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  size_t end = at + 1;
  while (end < text.size() && end - at < kMaxCharBytes && !types::is_char_boundary(text, end)) {
    ++end;
  }
  const std::string_view piece = text.substr(at, end - at);
  const auto scalars = types::utf8_scalars(piece);
  if (scalars.empty()) return std::nullopt;
  return CharAt{scalars.front(), end - at};
}
// The character that ends at `at` (which should be a boundary), with its start; nothing at 0.
struct CharBefore {
  char32_t c = 0;
  size_t start = 0;
};
[[nodiscard]] inline std::optional<CharBefore> char_before(std::string_view text, size_t at) {
  if (at == 0 || at > text.size()) return std::nullopt;
  size_t start = at - 1;
  while (start > 0 && at - start < kMaxCharBytes && !types::is_char_boundary(text, start)) --start;
  const auto found = char_at(text, start);
  if (!found) return std::nullopt;
  return CharBefore{found->c, start};
}

[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
[[nodiscard]] constexpr bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

}  // namespace velmora::engine::leak_chars
