/*
 * Widens a candidate span to the whole run of digits, hyphens and slashes around it, then splits
 * that run at its separators and checks the length of each piece.
 */
#include "core/patterns/check_fraction.h"

#include "core/filters/detail/text_scan.h"

namespace velmora::core::check_fraction {
namespace {

bool fraction_is_char(char c) { return text_scan::is_ascii_digit(c) || c == '-' || c == '/'; }

// Whether `s` is `low` to `high` ASCII digits.
bool fraction_digit_count_within(std::string_view s, size_t low, size_t high) {
  return s.size() >= low && s.size() <= high && text_scan::all_ascii_digits(s);
}

}  // namespace

bool inside_aba_fraction(std::string_view text, size_t start, size_t end) {
  // Keeps every index below in bounds; an empty or reversed span is answered false.
  if (start >= end || end > text.size()) return false;
  for (size_t i = start; i < end; ++i) {
    if (!fraction_is_char(text[i])) return false;
  }
  size_t run_begin = start;
  size_t run_end = end;
  while (run_begin > 0 && fraction_is_char(text[run_begin - 1])) --run_begin;
  while (run_end < text.size() && fraction_is_char(text[run_end])) ++run_end;
  // The run has already taken in adjoining digits, so only a letter can fail here, as in
  // "A11-2233/4455".
  if (run_begin > 0 && text_scan::is_ascii_alnum(text[run_begin - 1])) return false;
  if (run_end < text.size() && text_scan::is_ascii_alnum(text[run_end])) return false;

  const std::string_view run = text.substr(run_begin, run_end - run_begin);
  const size_t slash = run.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view numerator = run.substr(0, slash);
  const std::string_view denominator = run.substr(slash + 1);
  const size_t hyphen = numerator.find('-');
  if (hyphen == std::string_view::npos) return false;
  // For "2233" in "11-2233/4455" the pieces are "11", "2233" and "4455", which pass; a second
  // slash or hyphen stays inside a piece and fails its digit test.
  return fraction_digit_count_within(numerator.substr(0, hyphen), 1, 2) &&
         fraction_digit_count_within(numerator.substr(hyphen + 1), 1, 4) &&
         fraction_digit_count_within(denominator, 3, 4);
}

}  // namespace velmora::core::check_fraction
