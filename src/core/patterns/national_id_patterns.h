// Patterns of the national identity number scanner (national_id), matched over page text: one
// number pattern per scheme, the NIR label searched before a short NIR, and the page and near
// labels of the label table's rows. Listed here so that the all-tables test compiles them with
// every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::national_id {

// Eighteen characters: four letters, six digits, H or M, five letters, a letter or digit, a digit.
// national_id_curp_accepted reads by offset, so the groups must keep their widths: the date at
// 4-9, the state code at 11-12, the inner consonants at 13-15.
inline constexpr types::PatternSpec kCurpSpec{
    "NATIONAL_ID_CURP_RE", R"re((?i)\b[A-Z]{4}[0-9]{6}[HM][A-Z]{5}[A-Z0-9][0-9]\b)re"};
// The groups add up to the 16 bytes that codice_fiscale_structural_valid expects. The pattern
// takes any letter as the month and any two digits as the day; the validator narrows both.
inline constexpr types::PatternSpec kCodiceFiscaleSpec{
    "NATIONAL_ID_CODICE_FISCALE_RE",
    R"re((?i)\b[A-Z]{6}[0-9]{2}[A-Z][0-9]{2}[A-Z][0-9]{3}[A-Z]\b)re"};
// Three name characters make a company key of 12, four a person's key of 13. The one optional
// space is dropped by national_id_rfc_accepted before it counts. The last character is a digit or
// A because the check character takes no other value.
inline constexpr types::PatternSpec kRfcSpec{
    "NATIONAL_ID_RFC_RE", R"re((?i)\b[A-Z&Ñ]{3,4}[0-9]{6} ?[A-Z0-9]{2}[0-9A]\b)re"};
inline constexpr types::PatternSpec kNinoSpec{
    "NATIONAL_ID_NINO_RE", R"re((?i)\b[A-Z]{2} ?[0-9]{2} ?[0-9]{2} ?[0-9]{2} ?[A-D]\b)re"};
inline constexpr types::PatternSpec kPanSpec{"NATIONAL_ID_PAN_RE",
                                             R"re((?i)\b[A-Z]{5}[0-9]{4}[A-Z]\b)re"};
// The word boundaries at both ends keep a 13-digit match from being cut out of a longer run, and a
// run of 14 digits matches neither branch. The scanner tells the two forms apart by their length
// alone.
inline constexpr types::PatternSpec kNirSpec{"NATIONAL_ID_NIR_RE",
                                             R"re(\b[0-9]{15}\b|\b[0-9]{13}\b)re"};
// Searched only in the bytes just before a 13-digit number; a 15-digit one is judged by its key
// instead.
inline constexpr types::PatternSpec kNirLabelSpec{
    "NATIONAL_ID_NIR_LABEL_RE",
    R"re((?i)s[eé]curit[eé]\s+sociale|num[eé]ro\s+de\s+s[eé]cu|\bNIR\b|\bn°?\s*s\.?s\.?\b)re"};

// Each separator is optional on its own, so "123-456 789" matches as well as "123456789";
// sin_valid skips the separators.
inline constexpr types::PatternSpec kSinSpec{"NATIONAL_ID_SIN_RE",
                                             R"re(\b[0-9]{3}[ -]?[0-9]{3}[ -]?[0-9]{3}\b)re"};
inline constexpr types::PatternSpec kSinPageLabelSpec{
    "NATIONAL_ID_SIN_PAGE_LABEL_RE",
    R"re((?i)social\s+insurance\s+(number|no\.?)|num[eé]ro\s+d[’']?assurance\s+sociale)re"};
// Words this short are weak evidence, so they count only within the row's byte windows around a
// number, and only when the page label is missing.
inline constexpr types::PatternSpec kSinNearLabelSpec{"NATIONAL_ID_SIN_NEAR_LABEL_RE",
                                                      R"re((?i)\bSIN\b|\bNAS\b)re"};

// A bare nine-digit run also fits kSinSpec. The SIN row runs first, and a number it reported is
// covered and not taken again here.
inline constexpr types::PatternSpec kBsnSpec{"NATIONAL_ID_BSN_RE", R"re(\b[0-9]{9}\b)re"};
inline constexpr types::PatternSpec kBsnPageLabelSpec{
    "NATIONAL_ID_BSN_PAGE_LABEL_RE", R"re((?i)\bBSN\b|burgerservicenummer|sofi-?nummer)re"};

// There is no (?i) here, so both cases are spelled out. The check letter stops at W because a
// remainder of 23 has just the letters W and A-V.
inline constexpr types::PatternSpec kPpsnSpec{"NATIONAL_ID_PPSN_RE",
                                              R"re(\b[0-9]{7}[A-Wa-w][A-Ia-iWw]?\b)re"};
inline constexpr types::PatternSpec kPpsnPageLabelSpec{
    "NATIONAL_ID_PPSN_PAGE_LABEL_RE",
    R"re((?i)\bPPSN\b|\bPPS\s*(number|no\.?|num)\b|personal\s+public\s+service)re"};

// Groups of 2, 3, 3 and 3 digits, as in "12 345 678 901", with at most one space between them; a
// hyphen does not match.
inline constexpr types::PatternSpec kSteuerIdSpec{
    "NATIONAL_ID_STEUER_ID_RE", R"re(\b[0-9]{2}[ ]?[0-9]{3}[ ]?[0-9]{3}[ ]?[0-9]{3}\b)re"};
inline constexpr types::PatternSpec kSteuerIdPageLabelSpec{
    "NATIONAL_ID_STEUER_ID_PAGE_LABEL_RE",
    R"re((?i)steuer-?\s?id|steuerliche\s+identifikationsnummer|steuer-?identifikationsnummer|identifikationsnummer|\bIdNr\.?\b)re"};
inline constexpr types::PatternSpec kSteuerIdNearLabelSpec{"NATIONAL_ID_STEUER_ID_NEAR_LABEL_RE",
                                                           R"re((?i)\bTIN\b)re"};

// The scanner compiles the specs by name, not through this array, so the order here does not
// affect a scan. A new spec has to be added here as well to be part of the table.
inline constexpr types::PatternSpec kNationalIdPatternSpecs[] = {kCurpSpec,
                                                                 kCodiceFiscaleSpec,
                                                                 kRfcSpec,
                                                                 kNinoSpec,
                                                                 kPanSpec,
                                                                 kNirSpec,
                                                                 kNirLabelSpec,
                                                                 kSinSpec,
                                                                 kSinPageLabelSpec,
                                                                 kSinNearLabelSpec,
                                                                 kBsnSpec,
                                                                 kBsnPageLabelSpec,
                                                                 kPpsnSpec,
                                                                 kPpsnPageLabelSpec,
                                                                 kSteuerIdSpec,
                                                                 kSteuerIdPageLabelSpec,
                                                                 kSteuerIdNearLabelSpec};
inline constexpr types::PatternTable kNationalIdPatternTable{"national identity numbers",
                                                             kNationalIdPatternSpecs};

}  // namespace velmora::core::national_id
