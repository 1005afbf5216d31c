// Patterns of the identity-number caption sweep (identity.h): one caption rule each, and the value
// tests they share. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::identity {

// A value that is only a date in digits: day, month and year in either order, or year first.
inline constexpr types::PatternSpec kIdentityNumericDateSpec{
    "IDENTITY_NUMERIC_DATE_RE",
    R"re(^(?:\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4}|\d{4}[/\-.]\d{1,2}[/\-.]\d{1,2})$)re"};

// Case, docket, civil-action, cause and index numbers.
inline constexpr types::PatternSpec kIdentityCaseNumberSpec{
    "IDENTITY_CASE_NUMBER_RE",
    R"re((?i)\b(?:case|docket|civil[ \t]+action|cause|index)[ \t]*(?:no\b\.?|number|num\b\.?|#|id\b)[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Za-z0-9][A-Za-z0-9:\-]{3,24}[A-Za-z0-9])\b)re"};

// Federal court case numbers: office, year, case type, sequence and up to three judge suffixes.
inline constexpr types::PatternSpec kIdentityFederalCaseSpec{
    "IDENTITY_FEDERAL_CASE_RE",
    R"re(\b\d{1,2}:\d{2}-(?i:cv|cr|bk|mj|mc|ap|md|po|sw|ml|adv)-\d{3,6}(?:-[A-Za-z]{1,4}){0,3}\b)re"};

inline constexpr types::PatternSpec kIdentityBarNumberSpec{
    "IDENTITY_BAR_NUMBER_RE",
    R"re((?i)(?:\bSBN\b|\bstate[ \t]+bar[ \t]*(?:no\b\.?|number|#|id\b)|\bbar[ \t]*(?:no\b\.?|number|#|id\b))[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Z]?\d{4,8})\b)re"};

// A "P" and five digits in parentheses, as bar numbers are printed under an attorney's name.
inline constexpr types::PatternSpec kIdentityParenPNumberSpec{"IDENTITY_PAREN_P_NUMBER_RE",
                                                              R"re(\(\s*(P\d{5})\s*\))re"};

inline constexpr types::PatternSpec kIdentityNpiSpec{
    "IDENTITY_NPI_RE",
    R"re((?i)\bNPI\b(?:[ \t]*(?:number|no\b\.?|#))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(\d{10})\b)re"};

// Group 1 is the caption, group 2 the value.
inline constexpr types::PatternSpec kIdentityBarcodeSpec{
    "IDENTITY_BARCODE_RE",
    R"re((?i)\b(bar[ \t]?code|accession[ \t]*(?:id\b|number|no\b\.?|#))(?:[ \t]*(?:number|no\b\.?|#|id\b))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Za-z0-9][A-Za-z0-9\-]{4,28}[A-Za-z0-9])\b)re"};

inline constexpr types::PatternSpec kIdentityHealthCardSpec{
    "IDENTITY_HEALTH_CARD_RE",
    R"re((?i)\b(?:health[ \t]*(?:card|insurance[ \t]+card)|\bHCN\b|\bOHIP\b|visit|encounter|admission)[ \t]*(?:number|no\b\.?|#|id\b)?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(\d[\d\- ]{6,16}\d(?:[ \-]?[A-Z]{1,2}\b)?))re"};

// Group 1 takes part only for the "control" caption (checked against a preceding "OMB"); group 2
// is the value.
inline constexpr types::PatternSpec kIdentityControlNumberSpec{
    "IDENTITY_CONTROL_NUMBER_RE",
    R"re((?i)\b(?:(control)[ \t]*(?:number|no\b\.?|#|id\b)|PTIN|state[ \t]+(?:employer[ \t]+)?id[ \t]*(?:number|no\b\.?|#)|employer'?s[ \t]+state[ \t]+id[ \t]*(?:number|no\b\.?|#)?|crash[ \t]*(?:id\b|number|no\b\.?|#)|citation(?:[ \t]*/[ \t]*reference)?[ \t]*(?:number|num\b\.?|no\b\.?|#)|badge[ \t]*(?:number|no\b\.?|#)|officer[ \t]*(?:id\b|number|no\b\.?|#))[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Za-z0-9][A-Za-z0-9/\-]{2,22}[A-Za-z0-9])\b)re"};

// The second set of caption rules.

inline constexpr types::PatternSpec kIdentityAccountTailSpec{
    "IDENTITY_ACCOUNT_TAIL_RE",
    R"re((?i)\b(?:acct\b\.?(?:[ \t]*(?:number|no\b\.?|num\b\.?|#))?|account[ \t]*(?:number|no\b\.?|num\b\.?|#))[ \t]*[:#]?[ \t]*(\d{4}))re"};

inline constexpr types::PatternSpec kIdentityLastFourSpec{
    "IDENTITY_LAST_FOUR_RE",
    R"re((?i)\blast[ \t]+(?:4|four)(?:[ \t]+digits)?(?:[ \t]+of(?:[ \t]+[A-Za-z'#.]+){1,4}?)?[ \t]*[:#]?[ \t]*\r?\n?[ \t]*(\d{4}))re"};

inline constexpr types::PatternSpec kIdentityLetteredAccountSpec{
    "IDENTITY_LETTERED_ACCOUNT_RE",
    R"re((?i)\b(?:acct|account)\b\.?[ \t]*(?:number|no\b\.?|num\b\.?|#)[ \t]*[:#]?[ \t]*(?-i:([A-Z]{1,3}[0-9]{0,4}[\- ]?[0-9]{4,14}))\b)re"};

inline constexpr types::PatternSpec kIdentityReferenceNumberSpec{
    "IDENTITY_REFERENCE_NUMBER_RE",
    R"re((?i)\b(?:reference|ref|transaction|inquiry|report|file|confirmation|tracking|statement)\.?[ \t]*(?:id\b|number|no\b\.?|num\b\.?|#)[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*([A-Za-z0-9][A-Za-z0-9\-]{4,28}[A-Za-z0-9])\b)re"};

// A whole value that is a phone number or a date with a month name.
inline constexpr types::PatternSpec kIdentityPhoneOrDateSpec{
    "IDENTITY_PHONE_OR_DATE_RE",
    R"re((?i)^(?:(?:\(?\d{3}\)?[ .\-]?)?\d{3}[ .\-]\d{4}|\d{1,2}[\-/ ](?:jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?[\-/ ]\d{2,4})$)re"};

inline constexpr types::PatternSpec kIdentitySevisSpec{
    "IDENTITY_SEVIS_RE",
    R"re((?i)\bSEVIS[ \t]*(?:id\b|number|no\b\.?|#)?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:(N\d{10}))\b)re"};

inline constexpr types::PatternSpec kIdentityPassportSpec{
    "IDENTITY_PASSPORT_RE",
    R"re((?i)\bpassport(?:[ \t]*(?:number|no\b\.?|num\b\.?|#))?[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(?-i:([A-Z0-9]{6,10}))\b)re"};

inline constexpr types::PatternSpec kIdentityVoucherSpec{
    "IDENTITY_VOUCHER_RE",
    R"re((?i)\b(?:vchr|voucher|advice|check|cheque)\.?[ \t]*(?:number|no\b\.?|num\b\.?|#)[ \t]*[:#.]?[ \t]*\r?\n?[ \t]*(\d{6,14})\b)re"};

// A number with a leading zero alone on its line (a trailing non-ASCII mark allowed).
inline constexpr types::PatternSpec kIdentityLeadingZeroLineSpec{
    "IDENTITY_LEADING_ZERO_LINE_RE", R"re((?m)^[ \t]*(0\d{9,13})[^\x00-\x7F]?[ \t]*$)re"};

// Words that make a number on the line, or the line above, a product or order code.
inline constexpr types::PatternSpec kIdentityProductCodeSpec{
    "IDENTITY_PRODUCT_CODE_RE",
    R"re((?i)\b(?:upc|ean|gtin|ndc|sku|item|order|invoice|qty|quantity|lot|batch|serial|part|model|product|catalog)\b)re"};

// A line that ends in a place name, a state code and a ZIP code. Only whether a block holds such
// a line matters, so the place name is read from its last letter, and the blanks before the state
// code are taken whole: this matches in a block exactly when the line form
// "^[^\n]*[A-Za-z][A-Za-z.'\- ]*,?[ \t]+[A-Z]{2}..." does, but in one pass over each line. The
// line form backtracked over the whole line at every letter and passed the match limit on a line
// of a few thousand bytes of prose.
inline constexpr types::PatternSpec kIdentityCityStateZipLineSpec{
    "IDENTITY_CITY_STATE_ZIP_LINE_RE",
    R"re((?m)[A-Za-z](?:(?:[.'\- ]*[.'\-])?+[ \t]+|[.'\- ]*+,[ \t]+)[A-Z]{2}[ \t]+\d{5}(?:-\d{4})?[ \t]*$)re"};

inline constexpr types::PatternSpec kIdentityPoBoxLineSpec{
    "IDENTITY_PO_BOX_LINE_RE",
    R"re((?im)^[ \t]*(?:P\.?[ \t]?O\.?[ \t]*Box|Post[ \t]+Office[ \t]+Box)[ \t]+\d)re"};

// The caption is case-sensitive; the number word after it is not.
inline constexpr types::PatternSpec kIdentityDlIdSpec{
    "IDENTITY_DL_ID_RE",
    R"re(\b(?:DL|OLN)[ \t]*/[ \t]*ID(?:[ \t]*(?i:num\b\.?|number|no\b\.?|#))?[ \t]*:?[ \t]*([A-Z0-9][A-Z0-9\-]{4,19})\b)re"};

inline constexpr types::PatternSpec kIdentityPatternSpecs[] = {
    kIdentityNumericDateSpec,     kIdentityCaseNumberSpec,
    kIdentityFederalCaseSpec,     kIdentityBarNumberSpec,
    kIdentityParenPNumberSpec,    kIdentityNpiSpec,
    kIdentityBarcodeSpec,         kIdentityHealthCardSpec,
    kIdentityControlNumberSpec,   kIdentityAccountTailSpec,
    kIdentityLastFourSpec,        kIdentityLetteredAccountSpec,
    kIdentityReferenceNumberSpec, kIdentityPhoneOrDateSpec,
    kIdentitySevisSpec,           kIdentityPassportSpec,
    kIdentityVoucherSpec,         kIdentityLeadingZeroLineSpec,
    kIdentityProductCodeSpec,     kIdentityCityStateZipLineSpec,
    kIdentityPoBoxLineSpec,       kIdentityDlIdSpec,
};
inline constexpr types::PatternTable kIdentityPatternTable{"identity sweep", kIdentityPatternSpecs};

}  // namespace velmora::core::identity
