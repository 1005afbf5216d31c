// Stepping through UTF-8 page text one character or one white-space-separated word at a time, from
// any character boundary and in either direction, so the context tests of the filters look at the
// few words and lines around a candidate instead of cutting up the whole page per candidate.
// "White space" is the Unicode White_Space property; what a word means is left to the callers.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::core::word_walk {

// One character of a text: its scalar value and its byte range. An ill-formed byte reads as
// U+FFFD one byte long, so a walk forwards and a walk backwards see the same characters.
struct TextScalar {
  char32_t c = 0;
  size_t begin = 0;
  size_t end = 0;
};

// The character starting at byte `at` (`at` < s.size()).
[[nodiscard]] TextScalar scalar_at(std::string_view s, size_t at);
// The character ending at byte `end` (0 < `end` <= s.size()).
[[nodiscard]] TextScalar scalar_before(std::string_view s, size_t end);

// The first offset at or after `at` whose character is not white space (s.size() when none).
[[nodiscard]] size_t skip_space_forward(std::string_view s, size_t at);
// The first offset at or after `at` whose character is white space (s.size() when none).
[[nodiscard]] size_t skip_word_forward(std::string_view s, size_t at);
// The smallest offset p <= `end` such that only white space lies in [p, end).
[[nodiscard]] size_t skip_space_backward(std::string_view s, size_t end);
// The smallest offset p <= `end` such that no white space lies in [p, end).
[[nodiscard]] size_t skip_word_backward(std::string_view s, size_t end);

// True when every character of `s` is white space (also for "").
[[nodiscard]] bool is_all_space(std::string_view s);
// The maximal runs of `s` without white space, in order (borrowed from `s`).
[[nodiscard]] std::vector<std::string_view> split_at_space(std::string_view s);

}  // namespace velmora::core::word_walk
