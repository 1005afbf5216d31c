// International bank account numbers in page text: candidates written in one run or in groups
// split by single spaces or by single hyphens, checked against the length of their country's
// numbers and the ISO 13616 mod-97 check digits. Each accepted number is one BANK_ACCOUNT detection
// with score 1.0; choosing among overlapping findings is left to the rule engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::iban {

// The score of every IBAN detection.
inline constexpr double kIbanScore = 1.0;

// Answers: is `text`, trimmed of Unicode White_Space at both ends, one complete IBAN of a listed
// country (two letters of either case, two digits, then letters and digits only, no inner spaces)
// whose length is the country's and whose mod-97 remainder is 1? Never fails.
[[nodiscard]] bool iban_checksum_valid(std::string_view text);

// Answers: which IBANs does `text` hold? Each match of the candidate pattern whose letters and
// digits validate is one detection; a match that does not validate loses its trailing groups one
// at a time until the rest validates. Detections come in text order, their text the accepted
// slice with its spaces or hyphens. The only failure is the pattern's match or depth limit.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_iban_detections(std::string_view text);

}  // namespace velmora::core::iban
