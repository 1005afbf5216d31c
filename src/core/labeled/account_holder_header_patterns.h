// Patterns of the account-holder and person-label header finders (account_holder_header.h).
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::account_holder_header {

// An account caption and its value: hyphen- or en-dash-separated groups of letters, digits and
// asterisks, each with a digit or mask character, or a run of six or more digits and mask
// characters (group 1).
inline constexpr types::PatternSpec kAccountAnchorSpec{
    "ACCOUNT_ANCHOR_RE",
    R"re((?i)\b(?:primary\s+|your\s+)?acc(?:oun)?t\b\.?\s*(?:#|no\.?|number)?\s*[:#]?\s*((?:[0-9A-Za-z*]*[0-9Xx*][0-9A-Za-z*]*(?:[-\x{2013}][0-9A-Za-z*]*[0-9Xx*][0-9A-Za-z*]*)+|[0-9Xx*]{6,})))re"};

inline constexpr types::PatternSpec kPersonLabelSpec{
    "PERSON_LABEL_RE",
    R"re((?i)\b(?:attn|attention|account\s+officer|(?:financial|investment)\s+(?:advisor|adviser|consultant|manager)|name\s+of\s+insured|insured\s+name|named\s+insured|account\s+holder|patient|policy\s*holder|card\s*holder|beneficiary|subscriber)\b)re"};

// A lower-case word of four letters or more: prose, not a name. Case-sensitive.
inline constexpr types::PatternSpec kHeaderProseWordSpec{"HEADER_PROSE_WORD_RE",
                                                         R"re(\b[a-z]{4,}\b)re"};

inline constexpr types::PatternSpec kAccountHolderHeaderPatternSpecs[] = {
    kAccountAnchorSpec, kPersonLabelSpec, kHeaderProseWordSpec};
inline constexpr types::PatternTable kAccountHolderHeaderPatternTable{
    "account-holder headers", kAccountHolderHeaderPatternSpecs};

}  // namespace velmora::core::account_holder_header
