// Whether a short token looks like an account identifier rather than an amount, a numeric date, a
// percentage, a phone number or a year. A shape test of one borrowed text; where the token stands
// and what it is reported as are left to the callers (the cheque-line recognizer).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::struct_account_id {

// Where the token was read, which decides whether a phone-number shape is a phone number.
enum class AccountReading : uint8_t {
  // Anywhere in text: ten digits (or "1" and ten), grouped like a North American phone number or
  // not, are a phone number.
  kAnyText,
  // In the account field of a cheque's MICR line (after a valid routing number on its line, or
  // between a transit and an on-us symbol), where bank accounts of ten and eleven digits are
  // common and a phone number does not stand: the North American phone shape is not a refusal.
  kMicrAccountField,
};

// Answers: does `text`, trimmed of Unicode White_Space, look like an account identifier: no '$'
// or '%', not an amount, numeric date, phone number (see AccountReading) or seven-digit local
// number, 4 to 20 characters once white space and '-' are removed, at least 4 of them ASCII digits
// and at least half of them, and not a year 19xx or 20xx? The only failure is a pattern's match or
// depth limit.
[[nodiscard]] std::expected<bool, types::PatternError> struct_looks_like_account_id(
    std::string_view text, AccountReading reading = AccountReading::kAnyText);

}  // namespace velmora::core::struct_account_id
