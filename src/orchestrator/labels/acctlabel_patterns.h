// Patterns of the account label pass: the four caption tests (account, policy, loan, routing; the
// caption must end the text) and the value shapes it reads from candidate texts. Listed here so
// that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::acctlabel {

// An account-number caption at the end of the text, optionally followed by one short bracketed
// remark ("Account No.: (checking)").
inline constexpr types::PatternSpec kAccountLabelSpec{
    "acctlabel::ACCOUNT_LABEL_RE",
    R"re((?i)(?:(?:\baccount|\bacct\.?)\s*(?:number|no\b\.?|#)\s*[:#]?|(?:\baccount\b|\bacct\b\.?)\s*:)\s*(?:\([^()]{1,30}\)\s*)?$)re"};

// A policy-number caption at the end of the text.
inline constexpr types::PatternSpec kPolicyLabelSpec{
    "acctlabel::POLICY_LABEL_RE", R"re((?i)\bpolicy\s*(?:number|no\b\.?|#)\s*[:#]?\s*$)re"};

// A loan or mortgage number caption at the end of the text.
inline constexpr types::PatternSpec kLoanLabelSpec{
    "acctlabel::LOAN_LABEL_RE",
    R"re((?i)\b(?:loan|mortgage)\s*(?:id\b|number|no\b\.?|#)\s*[:#]?\s*$)re"};

// A routing-number caption at the end of the text (routing, RTN, ABA, número de ruta).
inline constexpr types::PatternSpec kRoutingCaptionSpec{
    "acctlabel::ROUTING_CAPTION_RE",
    R"re((?i)(?:\brouting\s*(?:transit\s*)?(?:number|no\b\.?|#)|\brouting\s*:|\brtn\b\.?|\baba\b(?:\s*/\s*routing)?(?:\s*(?:number|no\b\.?|#))?|\bn[uú]mero\s+de\s+ruta\b)\s*[:#]?\s*$)re"};

// A value token: an optional upper-case prefix of one to six letters and "-", then 6 to 20
// digits and hyphens that begin and end with a digit. Case-sensitive: "ab-" is no prefix.
inline constexpr types::PatternSpec kAccountValueSpec{
    "acctlabel::ACCOUNT_VALUE_RE", R"re(\b(?:[A-Z]{1,6}-)?\d[\d\-]{4,18}\d\b)re"};

// A whole text of two to four groups of 1 to 8 digits separated by single spaces.
inline constexpr types::PatternSpec kSpacedGroupsSpec{"acctlabel::SPACED_GROUPS_RE",
                                                      R"re(^\d{1,8}(?: \d{1,8}){1,3}$)re"};

// A whole text that reads as a date written with spaces.
inline constexpr types::PatternSpec kSpacedDateSpec{
    "acctlabel::SPACED_DATE_RE", R"re(^(?:\d{1,2} \d{1,2} \d{2,4}|\d{4} \d{1,2} \d{1,2})$)re"};

// A whole token that reads as a date written with hyphens.
inline constexpr types::PatternSpec kDateShapeSpec{"acctlabel::DATE_SHAPE_RE",
                                                   R"re(^\d{1,4}-\d{1,2}-\d{1,4}$)re"};

inline constexpr types::PatternSpec kAcctlabelPatternSpecs[] = {
    kAccountLabelSpec, kPolicyLabelSpec,  kLoanLabelSpec,  kRoutingCaptionSpec,
    kAccountValueSpec, kSpacedGroupsSpec, kSpacedDateSpec, kDateShapeSpec,
};
inline constexpr types::PatternTable kAcctlabelPatternTable{"account label pass",
                                                            kAcctlabelPatternSpecs};

}  // namespace velmora::engine::acctlabel
