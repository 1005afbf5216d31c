// Patterns of the institutional-address filter: the captions that name an institution's address
// or the person's own, and the institution words of a line above a caption or beside a header.
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::instaddr {

// A caption naming an institution's address ("Employer's address", "Address of the bank").
inline constexpr types::PatternSpec kInstitutionAddressSpec{
    "instaddr::INSTITUTION_ADDRESS_RE",
    R"re((?i)\b(?:employer|company|business|school|college|university|institution|court|agency|bank|lender|creditor|hospital|payer|issuer|insurer|carrier|pharmacy|store|branch|clinic|laboratory|lab|facility|dealership|merchant|vendor)(?:['\x{2019}]s)?\b.{0,24}\b(?:address|location)\b|\baddress\s+of\s+(?:the\s+)?(?:employer|company|business|school|court|agency|bank|lender|creditor|hospital|pharmacy|store|branch|clinic|laboratory|facility)\b)re"};
// Words naming the person whose address it is, or a personal field beside it.
inline constexpr types::PatternSpec kPersonalPartySpec{
    "instaddr::PERSONAL_PARTY_RE",
    R"re((?i)\b(?:patient|applicant|co-?applicant|home|residence|residential|resident|personal|your|my|member|insured|subscriber|policyholder|enrollee|beneficiary|student|guarantor|responsible\s+party|debtor|borrower|co-?borrower|customer|client|tenant|employee|spouse|parent|guardian|emergency\s+contact|next\s+of\s+kin|claimant|petitioner|respondent|plaintiff|defendant|victim|witness|driver|owner|account\s*holder|cardholder|recipient|taxpayer|household|permanent|current|previous|prior|former)(?:['\x{2019}]s)?\b|\b(?:date\s+of\s+birth|birth\s*date|d\.?o\.?b\b|social\s+security|ssn\b|sex\b|gender\b|marital|first\s+name|last\s+name|full\s+name|maiden\s+name|middle\s+name)|^\s*(?:print(?:ed)?\s+|legal\s+)?name\s*:)re"};
// The institution words.
inline constexpr types::PatternSpec kInstitutionWordSpec{
    "instaddr::INSTITUTION_WORD_RE",
    R"re((?i)\b(?:court|tribunal|department|agency|bureau|administration|commission|hospital|clinic|bank|credit\s+union|school|university|college|police|sheriff)\b)re"};

inline constexpr types::PatternSpec kInstaddrPatternSpecs[] = {
    kInstitutionAddressSpec, kPersonalPartySpec, kInstitutionWordSpec};
inline constexpr types::PatternTable kInstaddrPatternTable{"institutional-address filter",
                                                           kInstaddrPatternSpecs};

}  // namespace velmora::engine::instaddr
