// Patterns of the form-field identifier pass: the caption rows (one per field kind, in table
// order), the immigration context words, the receipt-number and A-number shapes found without a
// caption, and the date shapes of a birth-date cell. The caption rows and the month-name date are
// templates; their specs hold the filled-in text, so the all-tables test compiles what runs.
#pragma once

#include <string_view>

#include "orchestrator/labels/detail/pattern_template.h"
#include "types/pattern.h"

namespace velmora::engine::fieldid {

namespace patterns {

// Every caption row is searched case-insensitively, unanchored.
inline constexpr std::string_view kCaptionPrefix = "(?i)";
inline constexpr std::string_view kNoPrefix = "";
// What follows a caption's words: "number", "no", "no.", "num", "num." or "#".
inline constexpr std::string_view NUMBER_SUFFIX = R"(\s*(?:number|no\b\.?|num\b\.?|#))";
// A month name or its abbreviation, optionally with a full stop.
inline constexpr std::string_view M1 =
    R"((?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?)";

inline constexpr std::string_view kUscisAccountRow = R"(\bonline\s+account{})";
inline constexpr std::string_view kI94Row =
    R"(\bI-?94\b[^.\n]{0,60}?{}|\barrival\s*/\s*departure\s+record{}|\badmission\s+record{})";
inline constexpr std::string_view kANumberRow =
    R"(\bA\s?-\s?(?:number|no\b\.?)|\bA#|\balien\s+(?:registration\s+)?(?:number|no\b\.?|#)|\bUSCIS{})";
inline constexpr std::string_view kSsnRow =
    R"(social\s+security\s+(?:number|no\b\.?|#)|\bSSN\b|\bITIN\b)";
inline constexpr std::string_view kPassportRow =
    R"(\bpassport\b(?:\s+or\s+travel\s+document)?{}|\btravel\s+document{})";
inline constexpr std::string_view kVisaRow = R"(\bvisa\s+(?:foil\s+)?{})";
inline constexpr std::string_view kDobRow =
    R"(\bdate\s+of\s+birth\b|\bD\.?O\.?B\b|\bbirth\s*date\b|\bfecha\s+de\s+nacimiento\b)";
inline constexpr std::string_view kVinRow = R"(\bVIN\b|\bvehicle\s+identification\b)";
inline constexpr std::string_view kPhoneRow =
    R"(\b(?:tele)?phone\b|\bmobile\b|\bcell(?:ular)?\b|\bfax\b|\btel\b)";

inline constexpr std::string_view kMonthDateTemplate =
    R"((?i)^(?:{}\s+\d{1,2},?\s+\d{4}|\d{1,2}[\s\-]{}[\s\-]\d{4})$)";

}  // namespace patterns

// The caption rows, "(?i)" + the row with every "{}" replaced by NUMBER_SUFFIX, in the order of
// FieldIdKind.
inline constexpr types::PatternSpec kCaptionSpecs[] = {
    {"fieldid::CAPTIONS[UscisAccount]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kUscisAccountRow,
                       patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[I94]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kI94Row, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[ANumber]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kANumberRow, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Ssn]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kSsnRow, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Passport]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kPassportRow,
                       patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Visa]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kVisaRow, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Dob]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kDobRow, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Vin]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kVinRow, patterns::NUMBER_SUFFIX>
         .view()},
    {"fieldid::CAPTIONS[Phone]",
     labeltemplate::kExpanded<patterns::kCaptionPrefix, patterns::kPhoneRow, patterns::NUMBER_SUFFIX>
         .view()},
};

// Words of immigration forms that make a bare A-number worth taking.
inline constexpr types::PatternSpec kUscisContextSpec{
    "fieldid::USCIS_CONTEXT_RE",
    R"((?i)\bUSCIS\b|citizenship\s+(?:and|&)\s+immigration|homeland\s+security|\balien\s+registration|\bA-number\b)"};
// An immigration receipt number: one of 33 service-centre prefixes and ten digits.
inline constexpr types::PatternSpec kReceiptNumberSpec{
    "fieldid::RECEIPT_NUMBER_RE",
    R"(\b(?:EAC|WAC|LIN|SRC|NBC|MSC|IOE|YSC|TSC|VSC|CSC|NSC|ZLA|ZNY|ZSF|ZHN|ZBO|ZDA|ZMI|ZPH|ZSE|ZNK|ZAT|ZOR|ZIA|ZSP|ZWA|ZDC|ZCH|ZGA|ZHA|ZLO|ZMA)\d{10}\b)"};
// An alien registration number: "A", an optional "-" or space, then 3-3-3 or 8 to 10 digits.
inline constexpr types::PatternSpec kANumberSpec{
    "fieldid::A_NUMBER_RE", R"(\bA[- ]?(?:\d{3}[- ]\d{3}[- ]\d{3}|0?\d{8,9})\b)"};
inline constexpr types::PatternSpec kIsoDateSpec{"fieldid::ISO_DATE_RE",
                                                 R"(^(\d{4})-(\d{2})-(\d{2})$)"};
inline constexpr types::PatternSpec kNumericDateSpec{
    "fieldid::NUMERIC_DATE_RE", R"(^(\d{1,2})[/.\-](\d{1,2})[/.\-](\d{4}|\d{2})$)"};
inline constexpr types::PatternSpec kMonthDateSpec{
    "fieldid::MONTH_DATE_RE",
    labeltemplate::kExpanded<patterns::kNoPrefix, patterns::kMonthDateTemplate, patterns::M1>.view()};
inline constexpr types::PatternSpec kGroupedNineSpec{"fieldid::GROUPED_NINE_RE",
                                                     R"(^\d{3}[ \-]\d{3}[ \-]\d{3}$)"};

inline constexpr types::PatternSpec kFieldidPatternSpecs[] = {
    kCaptionSpecs[0], kCaptionSpecs[1],  kCaptionSpecs[2],   kCaptionSpecs[3],
    kCaptionSpecs[4], kCaptionSpecs[5],  kCaptionSpecs[6],   kCaptionSpecs[7],
    kCaptionSpecs[8], kUscisContextSpec, kReceiptNumberSpec, kANumberSpec,
    kIsoDateSpec,     kNumericDateSpec,  kMonthDateSpec,     kGroupedNineSpec,
};
inline constexpr types::PatternTable kFieldidPatternTable{"form-field identifiers",
                                                          kFieldidPatternSpecs};

}  // namespace velmora::engine::fieldid
