// The shape of a North-American phone match: which characters separate its three groups, and the
// label words that vouch for a number broken across lines. The phone rules that use them belong to
// the leak sweep's classify_hit.
#pragma once

#include <optional>
#include <string_view>

#include "types/pattern.h"

namespace velmora::engine::phone_shape {

// The separators of a phone-shaped text: after the area code (a ")" closing it passed over), and
// after the exchange.
struct Separators {
  char32_t first = 0;
  bool paren = false;  // the text opens with "("
  char32_t second = 0;
  friend bool operator==(const Separators&, const Separators&) = default;
};

// "(" (optional), three ASCII digits, ")" (optional), one character, three ASCII digits, one
// character: those two characters and whether "(" opened. Nothing when the text does not begin so.
// Nothing after the second separator is looked at. Never fails.
[[nodiscard]] std::optional<Separators> separators(std::string_view phone);

// PHONE_LABEL_RE, compiled on first use and shared read-only; borrowed for the rest of the process.
// Its text is fixed, so a compile failure is a program fault (std::logic_error).
[[nodiscard]] const types::Pattern& phone_label_re();

}  // namespace velmora::engine::phone_shape
