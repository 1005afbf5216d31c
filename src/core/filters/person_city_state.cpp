/*
 * Tests whether a person candidate is really a place by reading the text around its byte span. The
 * city and organisation tests cut the text at the candidate's end and match anchored patterns
 * there, handing a pattern error back to the caller. The wing test uses no pattern: it checks the
 * candidate's line, then asks has_wing_context about that line and its neighbours. Each span test
 * rejects invalid offsets first, because the cuts that follow depend on them.
 */
#include "core/filters/person_city_state.h"

#include <string>
#include <vector>

#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"
#include "core/filters/name_db.h"
#include "core/filters/names.h"
#include "core/filters/person_city_state_patterns.h"
#include "core/filters/wing_context_words.h"
#include "types/unicode.h"

namespace velmora::core::person_city_state {
namespace {

// A floor or unit number; a three-digit number before a compass point is a street or room number.
constexpr size_t kMaxWingNumberDigits = 2;

// A space is not accepted, so "New York" fails, and so does a word with a typographic apostrophe
// (U+2019).
[[nodiscard]] bool is_city_word_char(char32_t c) {
  return c == U'\'' || c == U'-' || types::is_alphabetic(c);
}

[[nodiscard]] bool is_wing_number(std::string_view s) {
  if (s.empty() || s.size() > kMaxWingNumberDigits) return false;
  for (const char c : s) {
    if (!text_scan::is_ascii_digit(c)) return false;
  }
  return true;
}

}  // namespace

const types::Pattern& city_state_tail_re() {
  static const types::Pattern pattern(kCityStateTailSpec);
  return pattern;
}

const types::Pattern& org_head_after_re() {
  static const types::Pattern pattern(kOrgHeadAfterSpec);
  return pattern;
}

std::expected<bool, types::PatternError> is_city_before_state(std::string_view text, size_t start,
                                                              size_t end) {
  if (!text_scan::is_valid_span(text, start, end)) return false;
  // Trailing commas and the white space around them both come off, so "Springfield ," still ends
  // at its last letter.
  std::string_view city = text_scan::trim_start_space(text.substr(start, end - start));
  // Each pass drops trailing white space, then commas, until a pass removes nothing. "Springfield
  // ," loses its comma first and the space on the second pass, which counts as progress because
  // the comparison is with city.size(), not with the trimmed size.
  for (;;) {
    const std::string_view trimmed = text_scan::trim_end_space(city);
    size_t n = trimmed.size();
    while (n > 0 && trimmed[n - 1] == ',') --n;
    if (n == city.size()) break;
    city = trimmed.substr(0, n);
  }
  if (city.empty()) return false;
  for (size_t i = 0; i < city.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(city, i);
    if (!is_city_word_char(sc.c)) return false;
    i += sc.size;
  }
  // The city is a view into the text, so the pointer difference gives its offset. The tail starts
  // right after the trimmed word, which puts a comma the candidate had swallowed back where the
  // patterns expect it.
  const size_t city_end = static_cast<size_t>(city.data() - text.data()) + city.size();
  const std::string_view tail = text.substr(city_end);
  const auto plain = city_state_tail_re().matches(tail);
  if (!plain || *plain) return plain;
  // MD, MA, MS, ND, PA and DC also follow a surname as credentials: after a word the name lists
  // know, only a ZIP code makes the line a city line.
  static const types::Pattern credential_tail(kCityCredentialStateTailSpec);
  static const types::Pattern credential_zip(kCityCredentialStateZipSpec);
  const auto ambiguous = credential_tail.matches(tail);
  if (!ambiguous || !*ambiguous) return ambiguous;
  const std::string folded = names::ascii_fold_token(city);
  if (!name_db::is_first_name(folded) && !name_db::is_last_name(folded)) return true;
  // A listed surname before ", PA 19103" counts as a city, but before ", PA" alone it does not.
  return credential_zip.matches(tail);
}

std::expected<bool, types::PatternError> org_head_follows(std::string_view text, size_t end) {
  if (!text_scan::is_valid_span(text, end, end)) return false;
  return org_head_after_re().matches(text.substr(end));
}

bool is_numbered_wing(std::string_view text, size_t start, size_t end) {
  if (!text_scan::is_valid_span(text, start, end)) return false;
  const std::vector<std::string_view> words =
      word_walk::split_at_space(text.substr(start, end - start));
  if (words.empty() ||
      !text_scan::in_word_table(kWingCompassWords, text_scan::ascii_lower(words.back())))
    return false;

  const text_scan::LineBounds line = text_scan::line_around(text, start);
  const std::string_view before = text_scan::trim_start_space(
      text_scan::trim_end_space(text.substr(line.begin, start - line.begin)));
  // The number must stand alone: "Room 4 West" fails because the text before the candidate is
  // "Room 4".
  if (!is_wing_number(before)) return false;

  // The candidate's own line runs on past its end when the span itself ends the line.
  const text_scan::LineBounds end_line = text_scan::line_around(text, end);
  if (has_wing_context(text.substr(end, end_line.end - end))) return true;
  // The byte before line.begin is the line break that ends the line above; on the first line the
  // subtraction would wrap around.
  if (line.begin > 0) {
    const text_scan::LineBounds previous = text_scan::line_around(text, line.begin - 1);
    if (has_wing_context(text.substr(previous.begin, previous.end - previous.begin))) return true;
  }
  if (end_line.end < text.size()) {
    const text_scan::LineBounds next = text_scan::line_around(text, end_line.end + 1);
    if (has_wing_context(text.substr(next.begin, next.end - next.begin))) return true;
  }
  return false;
}

bool has_wing_context(std::string_view text) {
  std::string word;
  auto word_is_wing = [&word] {
    return !word.empty() &&
           text_scan::in_word_table(kWingContextWords, text_scan::ascii_lower(word));
  };
  for (size_t i = 0; i < text.size();) {
    const text_scan::Scalar sc = text_scan::decode_scalar(text, i);
    if (sc.c == U'-' || types::is_alphanumeric(sc.c)) {
      word.append(text.substr(i, sc.size));
    } else {
      if (word_is_wing()) return true;
      word.clear();
    }
    i += sc.size;
  }
  // The last word has no separator after it to trigger the test inside the loop.
  return word_is_wing();
}

}  // namespace velmora::core::person_city_state
