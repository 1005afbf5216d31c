/*
 * Decides whether a span of page text is a language name used as such. Tests on the word itself
 * come first, so the window around it is cut and scanned only for a listed name. Either of two
 * signs then suffices: a letter beyond plain Latin beside the span, or a keyword in the window.
 */
#include "core/filters/language_reference.h"

#include <algorithm>
#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/filters/name_word_class_words.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::language_reference {
namespace {

// Language names are at least three letters ("lao"); shorter letter runs are abbreviations.
constexpr size_t kMinLanguageNameBytes = 3;
// Letters above the copyright sign are accented or non-Latin: a page that names a language next
// to one is a multilingual notice.
constexpr char32_t kLastPlainLatinChar = 0xA9;

[[nodiscard]] std::string_view strip_non_letters(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, begin);
    if (types::is_alphabetic(sc.c)) break;
    begin += sc.size;
  }
  // When no letter was found, `begin` already equals the size, so this scan is skipped and the
  // result is empty.
  size_t end = s.size();
  while (end > begin) {
    const size_t last = text_scan::scalar_start_before(s, end);
    if (types::is_alphabetic(text_scan::decode_scalar(s, last).c)) break;
    end = last;
  }
  return s.substr(begin, end - begin);
}

[[nodiscard]] bool has_letter_beyond_latin1_text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, i);
    // Both tests are needed: "é" (U+00E9) counts, while "×" (U+00D7) lies above the limit but is
    // no letter.
    if (sc.c > kLastPlainLatinChar && types::is_alphabetic(sc.c)) return true;
    i += sc.size;
  }
  return false;
}

}  // namespace

const NameSet& language_name_set() {
  static const NameSet set = text_scan::word_set_of(kLanguageNames);
  return set;
}

bool is_language_reference_in_context(std::string_view page_text, size_t start, size_t end) {
  if (start >= end || !text_scan::is_valid_span(page_text, start, end)) return false;
  const std::string_view word = types::trim_unicode_space(page_text.substr(start, end - start));
  if (word.empty() || text_scan::has_unicode_space(word)) return false;
  // Stripping precedes the length test, so "(Lao)," is measured as "lao", three bytes, and "(ES)"
  // as two.
  const std::string name = text_scan::ascii_lower(strip_non_letters(word));
  if (name.size() < kMinLanguageNameBytes || !language_name_set().contains(name)) return false;

  // The comparison keeps the unsigned subtraction from wrapping: start 30 gives 0, start 200 gives
  // 120.
  size_t window_begin = start > kLanguageContextBytes ? start - kLanguageContextBytes : 0;
  while (!types::is_char_boundary(page_text, window_begin)) --window_begin;
  size_t window_end = std::min(page_text.size(), end + kLanguageContextBytes);
  while (!types::is_char_boundary(page_text, window_end)) ++window_end;
  // The span is left out here, since an accented letter in the candidate would otherwise confirm
  // itself.
  if (has_letter_beyond_latin1_text(page_text.substr(window_begin, start - window_begin)) ||
      has_letter_beyond_latin1_text(page_text.substr(end, window_end - end)))
    return true;
  const std::string window =
      text_scan::ascii_lower(page_text.substr(window_begin, window_end - window_begin));
  return text_scan::holds_any_phrase(window, kLanguageContextKeywords);
}

}  // namespace velmora::core::language_reference
