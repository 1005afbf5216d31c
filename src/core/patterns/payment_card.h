// Payment-card numbers in page text: the grouped layouts (4-4-4-4, 4-6-4 and 4-6-5, grouped by
// single spaces or by hyphens alone, and 4-4-4-4 grouped by points) and ungrouped runs of 14 to 16
// digits not glued to a letter, not part of a longer run of digit groups, within an issuer
// range for their length and passing the Luhn test. Each accepted number is one CREDIT_CARD
// detection with score 0.9; choosing among overlapping findings is left to the rule engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::payment_card {

// The score of every payment-card detection.
inline constexpr double kPaymentCardScore = 0.9;

// Answers: do the ASCII digits `digits` (nothing else) pass the Luhn test, doubling every second
// digit from the last one? False for an empty text or any byte that is not a digit. Never fails.
[[nodiscard]] bool luhn_valid(std::string_view digits);

// Answers: do the ASCII digits `digits` start within an issuer range of their length (16: 4,
// 51-55, 62, 65, 644-649, 6011, 2221-2720, 3528-3589; 15: 34, 37; 14: 36, 38, 300-305)? Any other
// length, or any byte that is not a digit, is false. Never fails.
[[nodiscard]] bool issuer_range_accepts(std::string_view digits);

// Answers: which payment-card numbers does `text` hold? Detections come in text order, each the
// matched slice with its separators. The only failure is the pattern's match or depth limit.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_payment_card_detections(std::string_view text);

}  // namespace velmora::core::payment_card
