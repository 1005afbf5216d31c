// Identity and tax numbers of ten national schemes, found by pattern in a page's text and kept when
// the scheme's own check (a check digit or character, or a field test where the scheme has none)
// accepts them; the schemes whose numbers are plain digit runs also need their label on the page
// or near the number. The validators are pure predicates over one match, with its case and any
// spaces or hyphens; none keeps state.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::national_id {

inline constexpr std::string_view kNationalIdEntity = "NATIONAL_ID";
inline constexpr double kNationalIdScore = 1.0;

// The national identity and tax numbers of `text` (CURP, codice fiscale, RFC, NINO, PAN, NIR, SIN,
// BSN, PPSN, Steuer-ID, scanned in that order; within one scheme left to right), each a
// NATIONAL_ID detection of score 1.0 whose text is the match as written. A number that a scheme
// scanned earlier already covers is not reported again. A pattern that passes its match or depth
// limit is the error (never "no number").
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_national_id_detections(std::string_view text);

// Mexican CURP: 18 characters (any case) whose 18th is the check digit of the first 17
// (weights 18 down to 2, "Ñ" counting 24).
[[nodiscard]] bool curp_check_digit_valid(std::string_view text);
// A CURP as the scanner takes one: 18 characters with a birth date in place whose check digit
// computes, or whose state code, second letter and inner consonants are a holder's record.
[[nodiscard]] bool curp_accepted(std::string_view text);
// Mexican RFC of 12 (company) or 13 (person) characters whose last is the check character of the
// rest (a company key weighed with a space in front).
[[nodiscard]] bool rfc_check_digit_valid(std::string_view text);
// Italian codice fiscale: 16 bytes whose fields are letters and digits in place, a month letter and
// a day of 1-31 or 41-71. The check character is not computed.
[[nodiscard]] bool codice_fiscale_structural_valid(std::string_view text);
// UK National Insurance number: two letters of an allowed prefix, six digits and A-D, ASCII white
// space ignored.
[[nodiscard]] bool nino_valid(std::string_view text);
// Indian PAN: five letters (the fourth a holder type), four digits and a letter.
[[nodiscard]] bool pan_valid(std::string_view text);
// French NIR without its key: 13 digits with a sex digit of 1-4 and a month field that exists.
[[nodiscard]] bool nir_core_structural(std::string_view text);
// French NIR with its key: 15 digits, the first 13 a NIR core and the last two 97 - (core mod 97).
[[nodiscard]] bool nir_key_valid(std::string_view text);
// Canadian SIN: nine digits (separators ignored), not starting with 0 or 8, passing Luhn.
[[nodiscard]] bool sin_valid(std::string_view text);
// Dutch BSN: nine digits (separators ignored), not all 0, passing the eleven test.
[[nodiscard]] bool bsn_valid(std::string_view text);
// Irish PPSN: seven digits, the check letter and an optional ninth letter (W or A-I).
[[nodiscard]] bool ppsn_valid(std::string_view text);
// German Steuer-ID: eleven digits (separators ignored), not starting with 0, the last the
// ISO 7064 MOD 11,10 check digit of the first ten.
[[nodiscard]] bool steuer_id_valid(std::string_view text);

}  // namespace velmora::core::national_id
