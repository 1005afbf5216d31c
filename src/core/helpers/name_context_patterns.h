// Patterns of name_context, matched against the few characters printed just before a person
// candidate. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::name_context {

// A courtesy or professional title with its period, then only white space, at the window's end;
// or a courtesy title written without a period ("Mr Finch", "Frau Lenz", "Mme Roux").
inline constexpr types::PatternSpec kNameTitleSpec{
    "NAME_TITLE_RE",
    R"re((?ix)\b(?:mr|mrs|ms|miss|mister|sir|madam|dr|doctor|prof|professor|rev|reverend|fr|father|rabbi|sheikh|imam|hon|honorable|pres|president|sen|senator|rep|representative|gov|governor|mayor|capt|captain|lt|lieutenant|col|colonel|gen|general|maj|major|sgt|sergeant|adm|admiral|cmdr|commander|cpa|esq|phd|md|dds|dmd|jd)\.\s*$|\b(?:frau|herr|mme|mlle|madame|monsieur|se[ñn]or|se[ñn]ora|se[ñn]orita|sra|srta|(?-i:Mr|Mrs|Ms|Dr))[ \t]+$)re"};

// A salutation ("Dear "), a party or role label with its colon, hyphen, bar or tab ("Payee: "), or
// a holder label ending the line above ("Patient:\n  "), at the window's end.
inline constexpr types::PatternSpec kNameLabelSpec{
    "NAME_LABEL_RE",
    R"re((?ix)(?:\b(?:dear|attn|attention)\b[:\-|\t]?\s+$|\b(?:name|account\s*holder|prepared\s*for|payee|payor|applicant|beneficiary|insured|holder|owner|agent|broker|representative|consultant|attorney|executor|trustee|signature|signed\s*by|authorized\s*by|approved\s*by|to|from|cc|re|regarding|contact|principal|guarantor|cosigner|co-signer|buyer|seller|borrower|lender|grantor|grantee|assignor|assignee|customer|member|client)\s*[:\-|\t]\s+$|\b(?:account\s*holder|patient|policy\s*holder|card\s*holder|beneficiary|insured|subscriber|account\s*owner)[ \t]*:?[ \t]*\n[ \t]*$))re"};

inline constexpr types::PatternSpec kNameContextPatternSpecs[] = {kNameTitleSpec, kNameLabelSpec};
inline constexpr types::PatternTable kNameContextPatternTable{"name context",
                                                              kNameContextPatternSpecs};

}  // namespace velmora::core::name_context
