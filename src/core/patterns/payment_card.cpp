#include "core/patterns/payment_card.h"

#include <string>

#include "core/filters/detail/text_scan.h"
#include "core/patterns/digits.h"
#include "core/patterns/payment_card_patterns.h"

namespace velmora::core::payment_card {
namespace {

const types::Pattern& payment_card_candidate_re() {
  static const types::Pattern pattern(kPaymentCardCandidateSpec);
  return pattern;
}

bool payment_card_is_group_separator(char c) {
  return c == ' ' || c == ',' || c == '-' || c == '.';
}

// Whether the bytes before `start` continue a run of digit groups: a digit, or a separator with a
// digit before it.
bool payment_card_digits_before(std::string_view text, size_t start) {
  if (start < 1) return false;
  const char before = text[start - 1];
  if (text_scan::is_ascii_digit(before)) return true;
  return start >= 2 && payment_card_is_group_separator(before) &&
         text_scan::is_ascii_digit(text[start - 2]);
}

// The same after `end`: a digit, or a separator with a digit after it.
bool payment_card_digits_after(std::string_view text, size_t end) {
  if (end >= text.size()) return false;
  const char after = text[end];
  if (text_scan::is_ascii_digit(after)) return true;
  return end + 1 < text.size() && payment_card_is_group_separator(after) &&
         text_scan::is_ascii_digit(text[end + 1]);
}

// Whether an ASCII letter stands right before `start` or right at `end`.
bool payment_card_touches_letter(std::string_view text, size_t start, size_t end) {
  return (start > 0 && text_scan::is_ascii_letter(text[start - 1])) ||
         (end < text.size() && text_scan::is_ascii_letter(text[end]));
}

// Whether every digit of `digits` is the first one (also for "").
bool payment_card_one_repeated_digit(std::string_view digits) {
  return digits.find_first_not_of(digits.empty() ? '0' : digits.front()) == std::string_view::npos;
}

// The number that the first `count` digits of `digits` spell.
int payment_card_prefix(std::string_view digits, size_t count) {
  int value = 0;
  for (size_t i = 0; i < count && i < digits.size(); ++i) value = value * 10 + (digits[i] - '0');
  return value;
}

}  // namespace

bool luhn_valid(std::string_view digits) {
  if (digits.empty() || !text_scan::all_ascii_digits(digits)) return false;
  int sum = 0;
  bool doubled = false;
  for (size_t i = digits.size(); i-- > 0; doubled = !doubled) {
    int value = digits[i] - '0';
    if (doubled) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    sum += value;
  }
  return sum % 10 == 0;
}

bool issuer_range_accepts(std::string_view digits) {
  if (!text_scan::all_ascii_digits(digits)) return false;
  const auto in = [&digits](size_t count, int low, int high) {
    const int prefix = payment_card_prefix(digits, count);
    return prefix >= low && prefix <= high;
  };
  switch (digits.size()) {
    case 16:
      return in(1, 4, 4) || in(2, 51, 55) || in(2, 62, 62) || in(2, 65, 65) || in(3, 644, 649) ||
             in(4, 6011, 6011) || in(4, 2221, 2720) || in(4, 3528, 3589);
    case 15:
      return in(2, 34, 34) || in(2, 37, 37);
    case 14:
      return in(2, 36, 36) || in(2, 38, 38) || in(3, 300, 305);
    default:
      return false;
  }
}

std::expected<std::vector<labeled::Detection>, types::PatternError> find_payment_card_detections(
    std::string_view text) {
  auto matches = payment_card_candidate_re().find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<labeled::Detection> found;
  for (const types::PatternMatch& m : *matches) {
    if (payment_card_digits_before(text, m.begin) || payment_card_digits_after(text, m.end)) {
      continue;
    }
    const std::string_view slice = text.substr(m.begin, m.end - m.begin);
    // An ungrouped run glued to a letter is part of a code ("A4111111111111111X"), not a card.
    if (text_scan::all_ascii_digits(slice) && payment_card_touches_letter(text, m.begin, m.end)) {
      continue;
    }
    // \d also takes digits of other scripts; only ASCII digits are a card number's.
    const std::string digits = digits::extract_digits(slice);
    if (payment_card_one_repeated_digit(digits) || !issuer_range_accepts(digits) ||
        !luhn_valid(digits)) {
      continue;
    }
    found.push_back(
        labeled::Detection::make("CREDIT_CARD", slice, m.begin, m.end, kPaymentCardScore));
  }
  return found;
}

}  // namespace velmora::core::payment_card
