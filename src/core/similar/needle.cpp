#include "core/similar/needle.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "types/unicode.h"

namespace velmora::core::similar::needle {
namespace {

// Underlines, dotted leaders and dash rules drawn with characters: fill-in blanks on forms.
constexpr bool is_rule_mark_char(char32_t c) {
  return c == U'*' || c == U'-' || c == U'.' || c == U'_' || c == U'\u2013' || c == U'\u2014' ||
         c == U'\u00B7';
}

// Shorter runs are text ("--" as a dash, ".." in "Jr.."), so a rule takes three.
constexpr size_t kMinRuleMarkChars = 3;

bool is_rule_mark(const std::vector<char32_t>& word) {
  return word.size() >= kMinRuleMarkChars && is_rule_mark_char(word.front()) &&
         std::ranges::all_of(word, [&word](char32_t c) { return c == word.front(); });
}

std::vector<std::vector<char32_t>> space_words(std::string_view text) {
  std::vector<std::vector<char32_t>> words(1);
  for (char32_t c : velmora::types::utf8_scalars(text)) {
    if (c == U' ') {
      if (!words.back().empty()) words.emplace_back();
    } else {
      words.back().push_back(c);
    }
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

}  // namespace

std::string strip_edge_rule_tokens(std::string_view text) {
  const auto words = space_words(text);
  size_t lo = 0;
  size_t hi = words.size();
  while (lo < hi && is_rule_mark(words[lo])) ++lo;
  while (hi > lo && is_rule_mark(words[hi - 1])) --hi;
  std::string out;
  out.reserve(text.size());
  for (size_t k = lo; k < hi; ++k) {
    if (k > lo) out.push_back(' ');
    for (char32_t c : words[k]) velmora::types::append_utf8(out, c);
  }
  return out;
}

}  // namespace velmora::core::similar::needle
