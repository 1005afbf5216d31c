#include "core/filters/street_label_veto.h"

#include <string>
#include <vector>

#include "core/filters/address_words.h"
#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "types/utf8.h"

namespace velmora::core::street_label_veto {
namespace {

// Numbered captions count only for the short numbers of form lines ("12 Street"); a longer number
// before "Street" may be a real address.
constexpr size_t kMaxCaptionNumberDigits = 2;

// Shorter words ending in "ed" or "ing" ("red", "king", "bed") are ordinary words, not participles.
constexpr size_t kMinParticipleChars = 6;

[[nodiscard]] bool is_narrative_participle(std::string_view word) {
  if (word.size() < kMinParticipleChars) return false;
  if (!word.ends_with("ed") && !word.ends_with("ing")) return false;
  for (const char c : word) {
    if (!text_scan::is_ascii_letter(c)) return false;
  }
  return !text_scan::in_word_table(kStreetNameEdIngWords, word);
}

[[nodiscard]] bool is_all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!text_scan::is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

bool street_match_is_label_or_narrative(std::string_view text) {
  const std::string_view trimmed = types::trim_unicode_space(text);
  const std::vector<std::string_view> words = word_walk::split_at_space(trimmed);
  // Trimmed text holds white space exactly when it has two words at least.
  if (words.size() < 2) return false;
  const std::string_view number = words.front();
  if (!is_all_ascii_digits(number)) return false;

  // The words after the number without the last one, which ends any street line ("St", "Road").
  std::vector<std::string> cleaned;
  for (size_t i = 1; i + 1 < words.size(); ++i) {
    std::string word = text_scan::ascii_lower(text_scan::strip_non_alphanumeric(words[i]));
    if (!word.empty()) cleaned.push_back(std::move(word));
  }
  if (cleaned.empty()) return true;
  if (number.size() <= kMaxCaptionNumberDigits &&
      text_scan::in_word_table(kStreetCaptionWords, cleaned.front()))
    return true;
  for (const std::string& word : cleaned) {
    if (text_scan::in_word_table(kNarrativeVerbs, word)) return true;
  }
  for (const std::string& word : cleaned) {
    if (!is_narrative_participle(word)) continue;
    for (const std::string& other : cleaned) {
      if (text_scan::in_word_table(kNarrativePrepositions, other)) return true;
    }
    return false;
  }
  return false;
}

}  // namespace velmora::core::street_label_veto
