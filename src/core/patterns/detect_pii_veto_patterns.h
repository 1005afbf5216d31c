// Patterns of the rule engine's veto chain (detect_pii_vetoes.h). Listed here so that the
// all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::detect_pii {

// A whole numeric date (d/m/y or y/m/d) or a bare four-digit number, or a d/m/y date that starts
// the text before white space. A leading "date" that is followed by a number of six or more digits
// is a sort code before its account ("12-34-56 12345678"), not a date.
inline constexpr types::PatternSpec kDateShapeSpec{
    "VETO_DATE_SHAPE_RE",
    R"re(^\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4}$|^\d{4}[/\-]\d{1,2}[/\-]\d{1,2}$|^\d{4}$|^\d{1,2}[/\-]\d{1,2}[/\-]\d{2,4}\s(?!\s*\d{6}))re"};
inline constexpr types::PatternSpec kFormCaptionSpec{
    "VETO_FORM_CAPTION_RE", R"re((?i)^(?:Form\s+)?\d{3,4}(?:-[A-Z]+)?$)re"};
inline constexpr types::PatternSpec kFourAndFourSpec{"VETO_FOUR_AND_FOUR_RE",
                                                     R"re(^\d{4}-\d{4}$)re"};
inline constexpr types::PatternSpec kShortCodeSpec{"VETO_SHORT_CODE_RE",
                                                   R"re((?i)^\d{4,5}[A-Z]?$)re"};
// Matched against the few bytes before a short code: a ZIP caption that the code answers.
inline constexpr types::PatternSpec kZipCaptionBeforeSpec{
    "VETO_ZIP_CAPTION_BEFORE_RE",
    R"re((?i)\bzip(?:[ \t]*(?:code|\+[ \t]*4))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*$)re"};
inline constexpr types::PatternSpec kTwoDigitPrefixSpec{"VETO_TWO_DIGIT_PREFIX_RE",
                                                        R"re(^\d{2}-\d{4,6}$)re"};
inline constexpr types::PatternSpec kBankruptcyPhraseSpec{
    "VETO_BANKRUPTCY_PHRASE_RE",
    R"re((?i)\b(?:settling\s+party|settling\s+party's|setoff\s+payment|liquidation\s+administrator|litigation\s+administrator|proof\s+of\s+claim|plan\s+of\s+reorganization|chapter\s+11|debtor\s+affiliates)\b)re"};
// Matched against the few bytes before an account number.
inline constexpr types::PatternSpec kTollFreePrefixSpec{
    "VETO_TOLL_FREE_PREFIX_RE",
    R"re((?:^|[^0-9])1?[-.\s]?\(?(?:800|888|877|866|855|844|833)\)?[-.\s]?$)re"};
inline constexpr types::PatternSpec kTollFreeNumberSpec{
    "VETO_TOLL_FREE_NUMBER_RE",
    R"re(^\s*1?[-.\s]?\(?(?:800|888|877|866|855|844|833)\)?[-.\s]?\d{3}[-.\s]?\d{4}\s*$)re"};
inline constexpr types::PatternSpec kPhoneShapeSpec{
    "VETO_PHONE_SHAPE_RE", R"re(^\(?\d{3}\)?[\s\-\.]\d{3}[\s\-\.]\d{4}$)re"};

// Person-name steps. The fiduciary-word pattern takes the white space before a word and the white
// space and slashes after it, so removing its matches leaves the name words apart.
inline constexpr types::PatternSpec kFiduciaryWordSpec{
    "VETO_FIDUCIARY_WORD_RE",
    R"re((?i)\s*\b(?:TTEE|REVO|LIVING|TRUST|U/?A|DTD|FBO|CUSTODIAN|BENE|IRREVOCABLE|REVOCABLE|GUARDIAN|ESTATE|DECEDENT)\b[\s/]*)re"};
// Whether a text holds a fiduciary word at all: the same words without the white space around
// them, so a long white-space run is not read again from each of its bytes.
inline constexpr types::PatternSpec kFiduciaryWordPresentSpec{
    "VETO_FIDUCIARY_WORD_PRESENT_RE",
    R"re((?i)\b(?:TTEE|REVO|LIVING|TRUST|U/?A|DTD|FBO|CUSTODIAN|BENE|IRREVOCABLE|REVOCABLE|GUARDIAN|ESTATE|DECEDENT)\b)re"};
// Matched against the text that starts at a name's end.
inline constexpr types::PatternSpec kStreetSuffixAfterSpec{
    "VETO_STREET_SUFFIX_AFTER_RE",
    R"re(^[ \t]+(?i:way|st|street|ave|avenue|rd|road|blvd|boulevard|dr|drive|ln|lane|ct|court|pl|place|pkwy|parkway|hwy|highway|cir|circle|ter|terrace|loop|trail|sq|square)\b)re"};
inline constexpr types::PatternSpec kStateZipAfterSpec{
    "VETO_STATE_ZIP_AFTER_RE", R"re(^,?[ \t]*[A-Z]{2}\.?[ \t]+\d{5}(?:-\d{4})?\b)re"};
inline constexpr types::PatternSpec kNameDashSpec{"VETO_NAME_DASH_RE", R"re(\s*-\s+)re"};

inline constexpr types::PatternSpec kDetectPiiVetoPatternSpecs[] = {
    kDateShapeSpec,      kFormCaptionSpec,      kFourAndFourSpec,          kShortCodeSpec,
    kTwoDigitPrefixSpec, kBankruptcyPhraseSpec, kTollFreePrefixSpec,       kTollFreeNumberSpec,
    kPhoneShapeSpec,     kFiduciaryWordSpec,    kFiduciaryWordPresentSpec, kStreetSuffixAfterSpec,
    kStateZipAfterSpec,  kNameDashSpec,         kZipCaptionBeforeSpec};
inline constexpr types::PatternTable kDetectPiiVetoPatternTable{"detect_pii vetoes",
                                                                kDetectPiiVetoPatternSpecs};

}  // namespace velmora::core::detect_pii
