/*
 * Recognises the parts of an institution's printed address and name: short branch or office lines,
 * house numbers, box lines and the last piece of a line. is_location_qualifier_line asks a pattern
 * first and falls back on word tables and the name database, using is_generic_office_head to
 * settle lines that could also be a person's name. The two functions that run a pattern hand its
 * error to the caller instead of answering false. The compiled patterns are the state shared
 * between calls.
 */
#include "core/helpers/institution_location.h"

#include <algorithm>
#include <vector>

#include "core/helpers/detail/text_scan.h"
#include "core/helpers/detail/word_walk.h"
#include "core/helpers/institution_location_patterns.h"
#include "core/helpers/institution_location_words.h"
#include "core/helpers/name_db.h"
#include "types/unicode.h"

namespace velmora::core::institution_location {
namespace {

// A qualifier line is a short name; anything longer is running text.
constexpr size_t kMaxLocationQualifierChars = 48;
constexpr size_t kMinLocationQualifierWords = 2;
constexpr size_t kMaxLocationQualifierWords = 4;
// A house number has at most six digits; a longer run is an account or reference number.
constexpr size_t kMaxStreetNumberDigits = 6;
// One letter after the number is not enough: "12 Oak" passes, "4 B" does not.
constexpr size_t kMinStreetNameLetters = 2;

// The separators between pieces of a line; the hyphen is not one, so "Smith-Jones" stays whole.
constexpr std::array<char32_t, 7> kLocationPieceSeparators = {
    U',', U';', U'|', U'\u2013', U'\u2014', U'\u2022', U'\u00B7'};

[[nodiscard]] bool is_location_piece_separator(char32_t c) {
  return std::ranges::find(kLocationPieceSeparators, c) != kLocationPieceSeparators.end();
}

[[nodiscard]] std::string_view trim_location_space(std::string_view s) {
  return text_scan::trim_end_space(text_scan::trim_start_space(s));
}

// Counts decoded characters rather than bytes, so that an accented letter does not use up more of
// the length limit than a plain one.
[[nodiscard]] size_t count_scalars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += text_scan::decode_scalar(s, i).size) ++n;
  return n;
}

[[nodiscard]] bool begins_upper(std::string_view word) {
  if (word.empty()) return false;
  const char32_t c = text_scan::decode_scalar(word, 0).c;
  return (c >= U'A' && c <= U'Z') || types::is_uppercase(c);
}

[[nodiscard]] bool holds_digit(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(s, i);
    if (types::is_decimal_digit(sc.c)) return true;
    i += sc.size;
  }
  return false;
}

[[nodiscard]] std::string stripped_lower_word(std::string_view word) {
  return text_scan::ascii_lower(text_scan::strip_non_alphanumeric(word));
}

}  // namespace

// The local static is compiled on the first call, which C++ makes safe across threads, and the
// reference stays valid afterwards; the two functions below work the same way.
const types::Pattern& location_framing_re() {
  static const types::Pattern pattern(kLocationFramingSpec);
  return pattern;
}

const types::Pattern& location_head_re() {
  static const types::Pattern pattern(kLocationHeadSpec);
  return pattern;
}

const types::Pattern& bare_box_re() {
  static const types::Pattern pattern(kBareBoxSpec);
  return pattern;
}

// Gives the byte offset of the first digit run that is followed by one space and a word. In "Suite
// 4, 120 Main St" the 4 is passed over because a comma follows it, and the result is 9, where 120
// starts.
std::optional<size_t> first_street_number(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    const bool starts_word = i == 0 || !(text_scan::is_ascii_letter(line[i - 1]) ||
                                         text_scan::is_ascii_digit(line[i - 1]));
    if (!text_scan::is_ascii_digit(line[i]) || !starts_word) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && text_scan::is_ascii_digit(line[end])) ++end;
    // Digits that reach the end of the line have no street name after them; leaving here also
    // keeps line[end] below within bounds.
    if (end == line.size()) return std::nullopt;
    const size_t digits = end - i;
    if (digits <= kMaxStreetNumberDigits && line[end] == ' ') {
      size_t letters = 0;
      for (size_t j = end + 1; j < line.size();) {
        const text_scan::Scalar sc = text_scan::decode_scalar(line, j);
        if (!types::is_alphabetic(sc.c)) break;
        ++letters;
        j += sc.size;
      }
      if (letters >= kMinStreetNameLetters) return i;
    }
    i = end;
  }
  return std::nullopt;
}

std::string_view last_piece(std::string_view text) {
  std::string_view rest = text;
  // Trailing separators go first, since the cut below is made after the last separator and would
  // otherwise leave an empty piece. A hyphen is dropped here at the end but never cuts inside the
  // text.
  while (!rest.empty()) {
    const size_t start = text_scan::scalar_start_before(rest, rest.size());
    const char32_t c = text_scan::decode_scalar(rest, start).c;
    if (!(types::is_unicode_space(c) || c == U'-' || is_location_piece_separator(c))) break;
    rest = rest.substr(0, start);
  }
  size_t cut = 0;
  for (size_t i = 0; i < rest.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(rest, i);
    i += sc.size;
    if (is_location_piece_separator(sc.c)) cut = i;
  }
  rest = trim_location_space(rest.substr(cut));
  // Two spaces in a row count as a column gap: "Acme Bank   Main Office" gives "Main Office". The
  // text was trimmed before, so something always follows the gap.
  if (const size_t pair = rest.rfind("  "); pair != std::string_view::npos) {
    rest = trim_location_space(rest.substr(pair));
  }
  return rest;
}

bool is_generic_office_head(std::span<const std::string_view> words) {
  // all_of is true for an empty range, so no words at all has to be refused here.
  if (words.empty()) return false;
  return std::ranges::all_of(words, [](std::string_view w) {
    return text_scan::in_word_table(kGenericOfficeWords, stripped_lower_word(w));
  });
}

std::expected<bool, types::PatternError> is_location_qualifier_line(std::string_view line) {
  std::string_view s = trim_location_space(line);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  // Removing the colons can bare a space again, as in "Main Office :", so the line is trimmed a
  // second time.
  s = trim_location_space(s);
  if (s.empty() || count_scalars(s) > kMaxLocationQualifierChars) return false;
  auto head = location_head_re().matches(s);
  if (!head) return std::unexpected(head.error());
  if (*head) return true;
  const std::vector<std::string_view> words = word_walk::split_at_space(s);
  if (words.size() < kMinLocationQualifierWords || words.size() > kMaxLocationQualifierWords ||
      holds_digit(s) ||
      !text_scan::in_word_table(kLocationQualifierWords, stripped_lower_word(words.back())) ||
      !std::ranges::all_of(words, begins_upper)) {
    return false;
  }
  // When each word is also a known first or last name, the line may be a person, so the words
  // before the last must all be generic office words. A single word unknown to the name database
  // is enough to accept the line.
  const bool all_names = std::ranges::all_of(words, [](std::string_view w) {
    const std::string_view stripped = text_scan::strip_non_alphanumeric(w);
    return name_db::is_first_name(stripped) || name_db::is_last_name(stripped);
  });
  if (all_names) return is_generic_office_head(std::span(words).first(words.size() - 1));
  return true;
}

// The caller passes the lower-cased line and the runs of that same line; neither is lower-cased
// again here, so capitals would miss the tables.
bool extra_org_vocabulary(std::string_view lower_line, std::span<const std::string> runs) {
  for (const std::string_view phrase : kExtraOrgPhrases) {
    if (lower_line.find(phrase) != std::string_view::npos) return true;
  }
  for (const std::string& run : runs) {
    if (text_scan::in_word_table(kExtraOrgWords, run)) return true;
  }
  constexpr size_t kMinRunsForHealthWord = 3;
  // "health" and "medical" are weak evidence and need two more runs beside them: by this test
  // alone "Valley Health" fails and "Valley Health Partners" passes.
  return runs.size() >= kMinRunsForHealthWord &&
         std::ranges::any_of(runs,
                             [](const std::string& r) { return r == "health" || r == "medical"; });
}

std::expected<bool, types::PatternError> is_bare_box_line(std::string_view line) {
  return bare_box_re().matches(line);
}

}  // namespace velmora::core::institution_location
