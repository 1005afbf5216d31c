#include "core/helpers/names.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <vector>

#include "types/unicode.h"

namespace velmora::core::names {
namespace {

[[nodiscard]] bool is_ascii_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void append_folded_ascii_letter(std::string& out, char32_t c) {
  if (!is_ascii_letter(c)) return;
  out.push_back(static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
}

[[nodiscard]] const icu::Normalizer2& nfd_normalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) throw std::logic_error("ICU has no NFD normaliser");
  return *nfd;
}

[[nodiscard]] bool is_name_joiner(char32_t c) {
  return c == U'\'' || c == U'-' || c == 0x2018 || c == 0x2019;
}

[[nodiscard]] bool is_alphabetic_char(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

}  // namespace

// Only ASCII letters survive the fold, and they are starters (combining class 0), which canonical
// reordering never moves. So decomposing each character on its own keeps the same letters in the
// same order as normalising the whole word, without a UTF-16 copy of the word or a length limit.
std::string ascii_fold_token(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  bool ascii = true;
  for (const char b : word) ascii = ascii && static_cast<unsigned char>(b) < 0x80;
  if (ascii) {
    for (const char b : word) append_folded_ascii_letter(out, static_cast<unsigned char>(b));
    return out;
  }
  const icu::Normalizer2& nfd = nfd_normalizer();
  icu::UnicodeString decomposed;
  for (const char32_t c : types::utf8_scalars(word)) {
    if (c < 0x80) {
      append_folded_ascii_letter(out, c);
      continue;
    }
    if (!nfd.getDecomposition(static_cast<UChar32>(c), decomposed)) continue;
    // An ASCII letter is one UTF-16 unit; a surrogate half is never one.
    for (int32_t i = 0; i < decomposed.length(); ++i)
      append_folded_ascii_letter(out, decomposed.charAt(i));
  }
  return out;
}

bool is_compound_alpha(std::string_view word) {
  const std::vector<char32_t> chars = types::utf8_scalars(word);
  if (chars.empty() || !is_alphabetic_char(chars.front()) || !is_alphabetic_char(chars.back()))
    return false;
  for (const char32_t c : chars) {
    if (!is_alphabetic_char(c) && !is_name_joiner(c)) return false;
  }
  return true;
}

}  // namespace velmora::core::names
