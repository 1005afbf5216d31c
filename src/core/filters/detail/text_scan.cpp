/*
 * Small text helpers shared by the filters: stepping through UTF-8, trimming, ASCII case folding,
 * splitting, and finding lines or windows around an offset. Unicode-aware loops advance by the
 * size that decode_scalar reports, while the ASCII helpers work on single bytes and leave
 * non-ASCII bytes alone. Functions that return a string_view point into the caller's text, which
 * must outlive the result. No state is kept between calls.
 */
#include "core/filters/detail/text_scan.h"

#include <algorithm>

#include "core/filters/detail/word_walk.h"
#include "core/filters/names.h"
#include "types/unicode.h"
#include "types/utf8.h"

namespace velmora::core::text_scan {

// One decoder for all filters: the word walk's, which reads an ill-formed byte the same forwards
// and backwards.
Scalar decode_scalar(std::string_view s, size_t at) {
  const word_walk::TextScalar sc = word_walk::scalar_at(s, at);
  // The walk gives begin and end offsets; callers here need the byte length, which they add to
  // their index to reach the next scalar.
  return {sc.c, sc.end - sc.begin};
}

size_t scalar_start_before(std::string_view s, size_t end) {
  return word_walk::scalar_before(s, end).begin;
}

bool is_valid_span(std::string_view text, size_t start, size_t end) {
  // The size test runs before the boundary tests, so those see only offsets within the text. An
  // empty span on a boundary is valid.
  return start <= end && end <= text.size() && types::is_char_boundary(text, start) &&
         types::is_char_boundary(text, end);
}

// Moves back, never forward, and stops at 0 at the latest. Offset 1 inside a two-byte first
// character becomes 0.
size_t floor_char_boundary(std::string_view text, size_t at) {
  while (at > 0 && !types::is_char_boundary(text, at)) --at;
  return at;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only A to Z change, byte for byte, so the result has the same length and offsets into it
    // still fit the original.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  // Equal lengths are required first, which also keeps b[i] in range in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_start_space(std::string_view s) {
  return s.substr(word_walk::skip_space_forward(s, 0));
}

std::string_view trim_end_space(std::string_view s) {
  return s.substr(0, word_walk::skip_space_backward(s, s.size()));
}

bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Scalar sc = decode_scalar(s, i);
    if (types::is_unicode_space(sc.c)) return true;
    i += sc.size;
  }
  return false;
}

// Trims both ends but keeps inner punctuation: "(O'Neil)," gives "O'Neil". The backward loop stops
// at begin, so text without any alphanumeric gives an empty view.
std::string_view strip_non_alphanumeric(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Scalar sc = decode_scalar(s, begin);
    if (types::is_alphanumeric(sc.c)) break;
    begin += sc.size;
  }
  size_t end = s.size();
  while (end > begin) {
    const size_t start = scalar_start_before(s, end);
    if (types::is_alphanumeric(decode_scalar(s, start).c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Any other byte ends a run, including each byte of a non-ASCII letter: "O'Neil 12B" gives "o",
// "neil", "12b".
std::vector<std::string> ascii_alnum_runs_lower(std::string_view s) {
  std::vector<std::string> runs;
  std::string run;
  for (const char c : s) {
    if (is_ascii_letter(c) || is_ascii_digit(c)) {
      run.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      // A moved-from string has an unspecified value, so it is cleared before the next run is
      // collected.
      run.clear();
    }
  }
  // A run that reaches the end of the text has no separator after it to store it.
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

bool in_word_table(std::span<const std::string_view> table, std::string_view word) {
  // The match is exact and case-sensitive, so a word looked up in a lower-case table must be
  // folded first.
  return std::find(table.begin(), table.end(), word) != table.end();
}

LineBounds line_around(std::string_view text, size_t at) {
  at = std::min(at, text.size());
  // Without the test for 0, at - 1 would wrap around and search the whole text. Starting one byte
  // earlier means an offset on a line feed belongs to the line it ends: in "ab\ncd", offset 2
  // gives 0 to 2 and offset 3 gives 3 to 5.
  const size_t lf_before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const size_t begin = lf_before == std::string_view::npos ? 0 : lf_before + 1;
  const size_t lf_after = text.find('\n', at);
  const size_t end = lf_after == std::string_view::npos ? text.size() : lf_after;
  return {begin, end};
}

std::string_view window_before(std::string_view text, size_t at, size_t max_bytes) {
  // Rounding down can make the window slightly longer than max_bytes: with at 10 and a limit of 4,
  // a character starting at 5 and covering 6 moves the start to 5.
  const size_t from = floor_char_boundary(text, at >= max_bytes ? at - max_bytes : 0);
  return trim_end_space(text.substr(from, at - from));
}

size_t count_alphabetic(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const Scalar sc = decode_scalar(s, i);
    if (types::is_alphabetic(sc.c)) ++n;
    i += sc.size;
  }
  return n;
}

bool has_alphabetic(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const Scalar sc = decode_scalar(s, i);
    if (types::is_alphabetic(sc.c)) return true;
    i += sc.size;
  }
  return false;
}

bool has_ascii_digit(std::string_view s) { return std::ranges::any_of(s, is_ascii_digit); }

// True for an empty string, so callers that need a digit must test for emptiness themselves.
bool all_ascii_digits(std::string_view s) { return std::ranges::all_of(s, is_ascii_digit); }

// The caller must ensure that at + 1 is inside s and that both bytes are digits; neither is
// checked here. "07" gives 7.
int two_digits_at(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool is_upper_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || types::is_uppercase(c); }

bool starts_upper(std::string_view word) {
  return !word.empty() && is_upper_letter(decode_scalar(word, 0).c);
}

bool is_ascii_initial(std::string_view word) {
  // Just one dot is removed, so "J" and "J." pass, while "J.." and "." do not.
  if (word.ends_with('.')) word.remove_suffix(1);
  return word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z';
}

std::string_view strip_trailing_name_punct(std::string_view s) {
  // Repeats until another character is last, so "Jr.," becomes "Jr".
  while (!s.empty() && (s.back() == ',' || s.back() == '.' || s.back() == ':' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

std::string_view trim_space(std::string_view s) { return trim_end_space(trim_start_space(s)); }

std::vector<std::string_view> split_at_space_and_comma(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (const std::string_view word : word_walk::split_at_space(s)) {
    size_t begin = 0;
    for (size_t comma = word.find(','); comma != std::string_view::npos;
         comma = word.find(',', begin)) {
      // Empty pieces are dropped: "a,,b" gives "a" and "b", and a lone comma gives nothing.
      if (comma > begin) pieces.push_back(word.substr(begin, comma - begin));
      begin = comma + 1;
    }
    if (begin < word.size()) pieces.push_back(word.substr(begin));
  }
  return pieces;
}

bool holds_any_phrase(std::string_view haystack, std::span<const std::string_view> phrases) {
  // Plain substring search without word boundaries or case folding; an empty list gives false, an
  // empty phrase true.
  return std::ranges::any_of(phrases, [haystack](std::string_view p) {
    return haystack.find(p) != std::string_view::npos;
  });
}

bool is_listed_name_word(std::string_view word) {
  const std::string folded = names::ascii_fold_token(word);
  // A word that folds to nothing is rejected before either name list is asked.
  return !folded.empty() && (name_db::is_first_name(folded) || name_db::is_last_name(folded));
}

NameSet word_set_of(std::span<const std::string_view> words) {
  NameSet set;
  for (const std::string_view word : words) set.emplace(word);
  return set;
}

}  // namespace velmora::core::text_scan
