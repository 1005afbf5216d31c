// Patterns of the identity-number and birth-date label steps (identity_labels), matched over page
// text. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::labeled {

// The caption may carry a number word ("Federal ID No."), a curly apostrophe ("PAYER’S TIN")
// or its abbreviation in parentheses, also on the next line ("Employer identification
// number\n(EIN)"). Group 1 is "NN-NNNNNNN" or nine digits; identity_labels checks the latter.
inline constexpr types::PatternSpec kEinLabelSpec{
    "LABELED_EIN_RE",
    R"re((?i)(?:ein|employer(?:['\x{2019}]s)?\s*(?:identification\s*)?(?:number)?|federal\s*(?:tax\s*)?id(?:entification)?(?:\s*(?:number|no\b\.?|#))?|(?:payer|recipient)(?:['\x{2019}]s)?\s*(?:federal\s*)?tin)\)?\s*:?\s*(\d{2}-\d{7}|\d{9}\b))re"};

// The number may be grouped by hyphens or by single spaces ("123 45 6789", as typed into many
// forms), or written as nine digits; the caption may end in "#", "No." or "Number".
inline constexpr types::PatternSpec kSsnLabelSpec{
    "LABELED_SSN_RE",
    R"re((?i)(?:ssn|social\s*security(?:\s*number)?|tin\s*\(ssn\))(?:\s*(?:#|no\b\.?|number))?\s*:?\s*(\d{3}-\d{2}-\d{4}|\d{3} \d{2} \d{4}\b|\d{9}\b))re"};

// The last four digits of a social-security number under a caption that says so ("SSN (last 4):
// 7391", "Last four of SSN 7391"). Group 1 the four digits.
inline constexpr types::PatternSpec kSsnLastFourLabelSpec{
    "LABELED_SSN_LAST_FOUR_RE",
    R"re((?i)(?:\b(?:ssn|social\s+security(?:\s+number)?)(?:\s*(?:#|no\b\.?))?[ \t]*[(\-,]?[ \t]*last[ \t]*(?:4|four)(?:[ \t]+digits)?[ \t]*\)?|\blast[ \t]*(?:4|four)(?:[ \t]+digits)?[ \t]+of[ \t]+(?:your[ \t]+)?(?:ssn|social\s+security(?:\s+number)?))[ \t]*[:#]?[ \t]*(\d{4})\b)re"};

inline constexpr types::PatternSpec kItinLabelSpec{
    "LABELED_ITIN_RE",
    R"re((?i)(?:\bitin\b|individual\s+taxpayer\s+identification(?:\s+number)?)\s*(?:no\.?|#)?\s*:?\s*(\d{3}-\d{2}-\d{4}|\d{9}\b))re"};

// Case-sensitive: the suffix is capitals.
inline constexpr types::PatternSpec kSuffixedSsnSpec{
    "LABELED_SSN_SUFFIX_RE", R"re(\b\d{3}-\d{2}-\d{4}[A-Z](?:[A-Z]|[0-9])?\b)re"};

// Case-sensitive; the first six mask characters only.
inline constexpr types::PatternSpec kMaskedSsnSpec{
    "LABELED_MASKED_SSN_RE",
    R"re(([Xx*.\x{2022}\x{00B7}]{3}[\-\s][Xx*.\x{2022}\x{00B7}]{2}[\-\s]\d{4}))re"};

// Case-sensitive. Group 1 the mask part (runs of mask characters joined by dashes), group 2 the
// separator before the digits, group 3 the four digits with an optional capital suffix.
inline constexpr types::PatternSpec kMaskedLastFourSpec{
    "LABELED_MASKED_LAST_FOUR_RE",
    R"re(([Xx*.\x{2022}\x{00B7}\x{2219}\x{25CF}\x{2026}]{1,9}(?: ?[\-\x{2010}\x{2011}\x{2012}\x{2013}\x{2212}] ?[Xx*.\x{2022}\x{00B7}\x{2219}\x{25CF}\x{2026}]{1,9}){0,3})( ?[\-\x{2010}\x{2011}\x{2012}\x{2013}\x{2212}] ?| )?(\d{4}(?:[A-Z][A-Z0-9]?)?)\b)re"};

// "DL" must be upper case, or followed by a colon ("dl: D1234567"); the rest, the value's first
// character included, ignores case. A bare "License" needs its number word ("License number
// D1234567"), and a sentence may put "is" before the value ("my driver's license number is ...").
inline constexpr types::PatternSpec kDriverLicenseLabelSpec{
    "LABELED_DRIVER_LICENSE_RE",
    R"re((?i)(?:driver(?:['\x{2019}]?s)?\s*(?:licen[sc]e|lic\b\.?)(?:\s*(?:number|#|no\.?))?(?:\s+is)?|\blicen[sc]e\s*(?:number|#|no\.?)(?:\s+is)?|(?-i:DL)\s*(?:number|#|no\.?)?|\bdl\s*(?:number|#|no\.?)?(?=\s*:))\s*:?\s*([A-Z0-9][\w\-]{4,15}))re"};

// A format hint may follow the caption ("Birth date (MM/DD/YYYY):"); the date may also be eight
// digits in a row ("04121961", "19610412"), which identity_labels reads as a calendar date.
inline constexpr types::PatternSpec kBirthDateSpec{
    "LABELED_DATE_OF_BIRTH_RE",
    R"re((?i)\b(?:date[ \t]+of[ \t]+birth|d\.?o\.?b\.?|birth[ \t]*date|birthday|born(?:[ \t]+(?:on|in))?)\b(?:[ \t]*\([ \t]*(?:mm|dd|yyyy|yy|m|d)(?:[ \t]*[/\-.][ \t]*(?:mm|dd|yyyy|yy|m|d)){2}[ \t]*\))?[ \t\r\n]*[.:]?[ \t\r\n]*(\d{1,2}[ \t]*[/\-.][ \t]*\d{1,2}[ \t]*[/\-.][ \t]*\d{2,4}|\d{4}[ \t]*[/\-.][ \t]*\d{1,2}[ \t]*[/\-.][ \t]*\d{1,2}|\d{8}\b|(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|sep(?:t)?(?:ember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?[ \t]+\d{1,2}(?:st|nd|rd|th)?,?[ \t]+\d{4}|\d{1,2}(?:st|nd|rd|th)?[ \t]+(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|sep(?:t)?(?:ember)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?[ \t]+\d{4}|\d{1,2}-(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)-\d{4}|\d{1,2}/(?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)/\d{4}))re"};

inline constexpr types::PatternSpec kIdentityLabelPatternSpecs[] = {
    kEinLabelSpec,  kSsnLabelSpec,       kSsnLastFourLabelSpec,   kItinLabelSpec, kSuffixedSsnSpec,
    kMaskedSsnSpec, kMaskedLastFourSpec, kDriverLicenseLabelSpec, kBirthDateSpec};
inline constexpr types::PatternTable kIdentityLabelPatternTable{"identity labels",
                                                                kIdentityLabelPatternSpecs};

}  // namespace velmora::core::labeled
