// The bank numbers of a cheque's magnetic-ink (MICR) line, and of any text line that prints a
// routing number beside an account number: when one line holds a nine-digit token that passes the
// ABA routing checksum and a token shaped like an account number, every routing and account token
// of the line is one BANK_ACCOUNT detection with score 1.0 (the routing number too). What the
// account shape is belongs to struct_account_id; choosing among findings is left to the rule
// engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::micr_account {

// The score of every cheque-line detection.
inline constexpr double kMicrAccountScore = 1.0;

// Answers: is `core` exactly nine ASCII digits, not all "0", whose ABA checksum
// 3(d1+d4+d7) + 7(d2+d5+d8) + (d3+d6+d9) is a multiple of 10? Never fails.
[[nodiscard]] bool aba_routing_valid(std::string_view core);

// Answers: which routing and account numbers do the lines of `text` print side by side? Tokens
// are the runs between Unicode White_Space, each cut to its core (without the characters at its
// ends that are not ASCII letters or digits: the MICR symbols U+2446 to U+2449, brackets,
// punctuation). A line with a routing token and an account token gives one detection per such
// token, text order; a token after the line's routing number, or between a transit and an on-us
// symbol, is read as standing in the account field (struct_account_id::AccountReading). The text
// of a detection is its core. The only failure is a pattern's match or depth limit.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_micr_account_detections(std::string_view text);

}  // namespace velmora::core::micr_account
