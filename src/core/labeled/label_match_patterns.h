// Patterns of the caption registry, one per row in row order (label_match.cpp holds each row's
// entity type, placement and score at the same index). The places that take an apostrophe accept
// U+2018, U+2019, U+02BC and the ASCII one. Without (?m), ^ and $ are the ends of the trimmed
// caption. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::label_match {

// Short words are tied to the whole caption with ^ and $ because covering half of it is too weak a
// test for them: a bare "state" would take 5 of the 9 characters of "State tax", and 10 >= 9
// passes. Where \b follows #, a word character must come next, so "Account #" at the end of a
// caption is matched by the anchored alternative of the account row instead. Row order is also the
// tie-break in label_match, which keeps the earlier of two rows with equal scores.
inline constexpr types::PatternSpec kLabelRegistrySpecs[] = {
    {"LABEL_REG_YOUR_SSN_RE",
     R"re((?i)\byour\s+social\s+security\s+number\b|\bspouse[\x{2018}\x{2019}\x{02BC}']?s?\s+social\s+security(?:\s+number)?\b)re"},
    {"LABEL_REG_SSN_COLUMN_RE", R"re((?i)^\s*\(?\d?\)?\s*ssn\s*$)re"},
    {"LABEL_REG_SSN_RE", R"re((?i)\bssn\b|\bsocial\s+security\s+number\b)re"},
    {"LABEL_REG_TIN_RE", R"re((?i)\btin\b|\btaxpayer\s+id(?:entification)?(?:\s+number)?\b)re"},
    {"LABEL_REG_PTIN_RE",
     R"re((?i)\bp[\s\-]?tin\b|\bpreparer[\x{2018}\x{2019}\x{02BC}']?s?\s+(?:p[\s\-]?tin|tax\s+id(?:entification)?(?:\s+number)?)\b)re"},
    {"LABEL_REG_EIN_RE",
     R"re((?i)\bein\b|\bemployer\s+id(?:entification)?(?:\s+number)?\b|\bfederal\s+(?:employer\s+)?id\b)re"},
    {"LABEL_REG_FIRST_NAME_OF_RE",
     R"re((?i)\b(?:your|spouse[\x{2018}\x{2019}\x{02BC}']?s?)\s+first\s+name(?:\s+and\s+middle\s+initial)?\b)re"},
    {"LABEL_REG_LAST_NAME_OF_RE",
     R"re((?i)\b(?:your|spouse[\x{2018}\x{2019}\x{02BC}']?s?)\s+last\s+name\b)re"},
    {"LABEL_REG_FIRST_NAME_RE", R"re((?i)^\s*\(?\d?\)?\s*first\s+name\s*$)re"},
    {"LABEL_REG_LAST_NAME_RE", R"re((?i)^\s*\(?\d?\)?\s*last\s+name\s*$)re"},
    {"LABEL_REG_PARTY_NAME_RE",
     R"re((?i)\bspouse[\x{2018}\x{2019}\x{02BC}']?s?\s+(?:first\s+|last\s+)?name\b|\bdependent(?:[\x{2018}\x{2019}\x{02BC}']s)?\s+name\b|\bchild[\x{2018}\x{2019}\x{02BC}']?s?\s+name\b|\brecipient[\x{2018}\x{2019}\x{02BC}']?s?\s+name\b|\bpayer[\x{2018}\x{2019}\x{02BC}']?s?\s+name\b|\bemployee[\x{2018}\x{2019}\x{02BC}']?s?\s+name\b)re"},
    {"LABEL_REG_HOLDER_NAME_RE",
     R"re((?i)\b(?:primary|co|joint|secondary)[\s\-]?borrower\b|\bborrower(?:[\x{2018}\x{2019}\x{02BC}']s)?\s+name\b|^\s*borrower\s*$|\b(?:co|joint)[\s\-]?applicant\b|\bapplicant(?:[\x{2018}\x{2019}\x{02BC}']s)?\s+name\b|^\s*applicant\s*$|\baccount\s+holder(?:[\x{2018}\x{2019}\x{02BC}']s)?(?:\s+name)?\b|\bcard\s*holder(?:[\x{2018}\x{2019}\x{02BC}']s)?(?:\s+name)?\b|\bcustomer\s+name\b|\bmember\s+name\b|\binsured(?:[\x{2018}\x{2019}\x{02BC}']s)?(?:\s+name)?\b|\bbeneficiary(?:[\x{2018}\x{2019}\x{02BC}']s)?(?:\s+name)?\b)re"},
    {"LABEL_REG_STREET_RE",
     R"re((?i)\bhome\s+address\b|\bstreet\s+address\b|\bmailing\s+address\b|\baddress\s+\(number\s+and\s+street\)|\bproperty\s+address\b|\bservice\s+address\b|\bbilling\s+address\b|\bshipping\s+address\b)re"},
    {"LABEL_REG_APT_RE", R"re((?i)^\s*apt\.?\s*(?:no\.?|number|#)?\s*$|^\s*apartment\s*$)re"},
    {"LABEL_REG_CITY_RE", R"re((?i)\bcity(?:,\s*town,?\s*or\s*post\s*office)\b|^\s*city\s*$)re"},
    {"LABEL_REG_STATE_RE", R"re((?i)^\s*state\s*$)re"},
    {"LABEL_REG_ZIP_RE", R"re((?i)\bzip\s*code\b|^\s*zip\s*$|\bpostal\s+code\b)re"},
    {"LABEL_REG_FOREIGN_RE",
     R"re((?i)\bforeign\s+country(?:\s+name)?\b|\bforeign\s+province(?:/state/county)?\b|\bforeign\s+postal(?:\s+code)?\b)re"},
    {"LABEL_REG_PHONE_RE",
     R"re((?i)\b(?:home|cell|mobile|work|daytime)\s+(?:phone|fax)\b|\btelephone\b|^\s*(?:phone|fax)\s*$|\bphone\s+number\b|\bfax\s+number\b)re"},
    {"LABEL_REG_EMAIL_RE", R"re((?i)^\s*e-?mail(?:\s+address)?\s*$|\be-?mail\s+address\b)re"},
    {"LABEL_REG_BIRTH_DATE_RE", R"re((?i)\bdate\s+of\s+birth\b|^\s*dob\s*$|\bbirth\s*date\b)re"},
    {"LABEL_REG_ACCOUNT_RE",
     R"re((?i)\baccount\s+(?:number|no\.?|#)\b|^\s*account\s*(?:number|no\.?|#)\s*$)re"},
    {"LABEL_REG_ROUTING_RE",
     R"re((?i)\brouting\s+(?:number|no\.?|#)\b|^\s*rtn\s*$|^\s*aba\s*$|\baba(?:/routing)?(?:\s+number)?\b)re"},
    {"LABEL_REG_REFERENCE_ID_RE",
     R"re((?i)\bcustomer\s+(?:number|id|#)\b|\bmember\s+(?:number|id|#)\b|\bpolicy\s+(?:number|#)\b|\bsubscriber\s+(?:number|id|#)\b|\bconfirmation\s+(?:number|#)\b|\bloan\s+(?:number|no\.?|#|id)\b|^\s*loan\s*(?:number|no\.?|#)\s*$|\blease\s*(?:number|no\.?|#|id)|\bclaim\s+(?:number|no\.?|#)\b|\border\s+(?:number|no\.?|#)\b|\breference\s+(?:number|no\.?|#)\b|^\s*ref\s*(?:number|no\.?|#)\s*$)re"},
};
// Wraps the array itself, not a second list, so a row added above is part of the table without
// further work. label_match does not go through this table: it reads kLabelRegistrySpecs by index,
// and a row's place in the array is what ties a pattern to its answer. A new or moved row
// therefore needs its answer at the same index in label_match.cpp, or captions would be reported
// under another row's entity type.
inline constexpr types::PatternTable kLabelRegistryPatternTable{"label registry",
                                                                kLabelRegistrySpecs};

}  // namespace velmora::core::label_match
