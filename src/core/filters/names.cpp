#include "core/filters/names.h"

#include <vector>

#include "types/unicode.h"

namespace velmora::core::names {
namespace {

[[nodiscard]] bool is_name_joiner(char32_t c) {
  return c == U'\'' || c == U'-' || c == 0x2018 || c == 0x2019;
}

}  // namespace

// The fold is the project's one ASCII folding, so name tokens, form values and term-index entries
// compare alike.
std::string ascii_fold_token(std::string_view word) { return types::ascii_fold(word); }

bool is_compound_alpha(std::string_view word) {
  const std::vector<char32_t> chars = types::utf8_scalars(word);
  if (chars.empty() || !types::is_alphabetic(chars.front()) || !types::is_alphabetic(chars.back()))
    return false;
  for (const char32_t c : chars) {
    if (!types::is_alphabetic(c) && !is_name_joiner(c)) return false;
  }
  return true;
}

}  // namespace velmora::core::names
