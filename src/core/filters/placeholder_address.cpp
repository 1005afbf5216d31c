/*
 * Recognises sample addresses by a sample ZIP code together with a second sign of a template.
 * is_placeholder_address trims the text and asks has_placeholder_zip; without such a code it stops
 * there. Otherwise the first sign found settles the answer: few other characters, a made-up place
 * or a caption.
 */
#include "core/filters/placeholder_address.h"

#include <string>
#include <vector>

#include "core/filters/address_signal_patterns.h"
#include "core/filters/address_words.h"
#include "core/filters/detail/text_scan.h"
#include "types/utf8.h"

namespace velmora::core {

namespace placeholder_zip {
namespace {

const types::Pattern& placeholder_zip_re() {
  static const types::Pattern pattern(kPlaceholderZipSpec);
  return pattern;
}

}  // namespace

std::expected<bool, types::PatternError> has_placeholder_zip(std::string_view text) {
  auto matches = placeholder_zip_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  // Every code in the text gets its turn, so an ordinary ZIP code in front does not hide a sample
  // one behind it.
  for (const types::PatternMatch& m : *matches) {
    if (text_scan::in_word_table(kPlaceholderZipCodes, m.group(text, 1))) return true;
    // The extension is optional, so the group is read only after took_part confirms it.
    // "54321-6789" is caught here although its first five digits are not in the table.
    if (m.took_part(2) && m.group(text, 2) == kPlaceholderZipExtension) return true;
  }
  return false;
}

}  // namespace placeholder_zip

namespace placeholder_address {
namespace {

// A text that is a placeholder ZIP code and hardly anything else ("12345", "ZIP 00000") is a
// sample value in any case.
constexpr size_t kMinNonDigitChars = 4;

// The run before "city" must be a word of this many letters for the two to be one city's name.
constexpr size_t kMinCityPrefixLetters = 3;

[[nodiscard]] size_t count_non_digit_chars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    // Spaces and punctuation count as well, and a character of several bytes counts once: "CA
    // 12345" gives 3.
    if (!(sc.size == 1 && text_scan::is_ascii_digit(text[i]))) ++n;
    i += sc.size;
  }
  return n;
}

// An empty run passes, so the caller has to test the length too.
[[nodiscard]] bool is_all_ascii_letters(std::string_view run) {
  for (const char c : run) {
    if (!text_scan::is_ascii_letter(c)) return false;
  }
  return true;
}

[[nodiscard]] bool names_placeholder_place(std::string_view text) {
  const std::vector<std::string> runs = text_scan::ascii_alnum_runs_lower(text);
  for (size_t i = 0; i < runs.size(); ++i) {
    if (text_scan::in_word_table(kPlaceholderPlaceWords, runs[i])) return true;
    if (runs[i] != kPlaceholderCityWord) continue;
    if (i == 0) return true;
    const std::string& before = runs[i - 1];
    // A run that is too short or holds a digit cannot be the first part of a city's name: "123
    // City" is a placeholder. After a real prefix the loop goes on, since a later run may still
    // decide.
    if (before.size() < kMinCityPrefixLetters || !is_all_ascii_letters(before)) return true;
  }
  return false;
}

}  // namespace

std::expected<bool, types::PatternError> is_placeholder_address(std::string_view text) {
  const std::string_view trimmed = types::trim_unicode_space(text);
  if (trimmed.empty()) return false;
  auto zip = placeholder_zip::has_placeholder_zip(trimmed);
  // One return serves two outcomes: the pattern error, or a plain false when no sample code was
  // found.
  if (!zip || !*zip) return zip;
  if (count_non_digit_chars(trimmed) < kMinNonDigitChars) return true;
  if (names_placeholder_place(trimmed)) return true;
  const std::string lower = text_scan::ascii_lower(trimmed);
  for (const std::string_view caption : kTemplateCaptions) {
    // The text has been lowered but the caption has not, so a table entry with a capital ASCII
    // letter would never match.
    if (lower.find(caption) != std::string::npos) return true;
  }
  return false;
}

}  // namespace placeholder_address

}  // namespace velmora::core
