#include "core/labeled/labeled_filters.h"

#include "core/filters/detail/text_scan.h"
#include "types/utf8.h"

namespace velmora::core::filters {
namespace {

// A date's head is its day or month: one or two digits.
constexpr size_t kMaxDateHeadDigits = 2;

[[nodiscard]] bool is_date_head_separator(char c) { return c == ' ' || c == '\t' || c == '-'; }

}  // namespace

std::string_view ascii_strip(std::string_view text) { return types::trim_unicode_space(text); }

size_t trim_trailing_date_head(std::string_view text, size_t start, size_t end) {
  if (!text_scan::is_valid_span(text, start, end)) return end;
  if (end == text.size()) return end;
  if (text[end] != '/' || end + 1 == text.size()) return end;
  if (end <= start || !text_scan::is_ascii_digit(text[end + 1])) return end;
  size_t p = end;
  while (p > start && text_scan::is_ascii_digit(text[p - 1])) --p;
  // A value of digits alone ("2024" before "/5") is the number itself, not a number and a day.
  if (p == start) return end;
  const size_t head_digits = end - p;
  if (head_digits == 0 || head_digits > kMaxDateHeadDigits) return end;
  if (!is_date_head_separator(text[p - 1])) return end;
  size_t run = p;
  while (run > start && is_date_head_separator(text[run - 1])) --run;
  return run == start ? end : run;
}

}  // namespace velmora::core::filters
