/*
 * Reads a phone-shaped text once from the left, moving an offset over the area code, the first
 * separator, the exchange and the second separator, and gives up with nothing at the first piece
 * that does not fit. It also holds the one shared instance of the label pattern.
 */
#include "orchestrator/forensics/phone_shape.h"

#include <cstddef>

#include "orchestrator/forensics/detail/leak_chars.h"
#include "orchestrator/forensics/phone_shape_patterns.h"

namespace velmora::engine::phone_shape {

namespace {

// Three ASCII digits from `at`; the offset after them, or nothing.
std::optional<size_t> ps_three_digits(std::string_view s, size_t at) {
  constexpr size_t kGroupDigits = 3;
  if (at + kGroupDigits > s.size()) return std::nullopt;
  for (size_t i = at; i < at + kGroupDigits; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  return at + kGroupDigits;
}

}  // namespace

std::optional<Separators> separators(std::string_view phone) {
  Separators out;
  size_t at = 0;
  if (!phone.empty() && phone.front() == '(') {
    out.paren = true;
    at = 1;
  }
  auto after_area = ps_three_digits(phone, at);
  if (!after_area) return std::nullopt;
  at = *after_area;
  // No opening "(" is required for this skip: "(555) 123-4567" gives a space and "-" with paren
  // set, "555)-123-4567" gives "-" twice with paren unset.
  if (at < phone.size() && phone[at] == ')') ++at;
  const auto first = leak_chars::char_at(phone, at);
  if (!first) return std::nullopt;
  out.first = first->c;
  auto after_exchange = ps_three_digits(phone, at + first->len);
  if (!after_exchange) return std::nullopt;
  const auto second = leak_chars::char_at(phone, *after_exchange);
  if (!second) return std::nullopt;
  out.second = second->c;
  return out;
}

const types::Pattern& phone_label_re() {
  static const types::Pattern pattern(kPhoneLabelSpec);
  return pattern;
}

}  // namespace velmora::engine::phone_shape
