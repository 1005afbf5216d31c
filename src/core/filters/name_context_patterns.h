// Patterns of name_context, matched against the few characters printed just before a person
// candidate. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::name_context {

// A courtesy or professional title with its period, then only white space, at the window's end;
// or a courtesy title written without a period ("Mr Finch", "Frau Lenz", "Mme Roux") or a role
// written as a title ("Defendant Oyelaran", "Principal Grace Feeney").
inline constexpr types::PatternSpec kNameTitleSpec{
    "NAME_TITLE_RE",
    R"re((?ix)\b(?:mr|mrs|ms|miss|mister|sir|madam|dr|doctor|prof|professor|rev|reverend|fr|father|rabbi|sheikh|imam|hon|honorable|pres|president|sen|senator|rep|representative|gov|governor|mayor|capt|captain|lt|lieutenant|col|colonel|gen|general|maj|major|sgt|sergeant|adm|admiral|cmdr|commander|cpa|esq|phd|md|dds|dmd|jd)\.\s*$|\b(?:frau|herr|mme|mlle|madame|monsieur|se[ñn]or|se[ñn]ora|se[ñn]orita|sra|srta|(?-i:Mr|Mrs|Ms|Dr)|defendant|plaintiff|petitioner|respondent|appellant|appellee|debtor|claimant|judge|justice|principal|senator|governor|secretary|chairman|chairwoman|detective|inspector|officer|tutor|tutorin)[ \t]+$)re"};

// A salutation or greeting ("Dear ", "Hi "), a party or role label with its colon, hyphen, bar or
// tab ("Payee: ", "Approved By\t"), a holder label ending the line above ("Patient:\n  "), or a
// letter's closing on the line above ("Kind regards,\n"), at the window's end.
inline constexpr types::PatternSpec kNameLabelSpec{
    "NAME_LABEL_RE",
    R"re((?ix)(?:\b(?:dear|attn|attention|hi|hello|hey|hej|hallo|hola|bonjour|ciao)\b[:\-|\t,]?\s+$|\b(?:name|account\s*holder|prepared\s*for|prepared\s*by|payee|payor|applicant|beneficiary|insured|holder|owner|agent|broker|representative|consultant|attorney|executor|trustee|signature|signed|signed\s*by|signer|authorized\s*by|approved\s*by|to|from|cc|re|regarding|contact|principal|guarantor|cosigner|co-signer|buyer|seller|borrower|lender|grantor|grantee|assignor|assignee|customer|member|client|recipient|sender|employee|patient|student|tenant|spouse|parent|guardian|witness|notary|preparer|taxpayer|debtor|creditor|plaintiff|defendant|petitioner|respondent|attendees?|present)\s*[:\-|\t]\s*$|\b(?:account\s*holder|patient|policy\s*holder|card\s*holder|beneficiary|insured|subscriber|account\s*owner)[ \t]*:?[ \t]*\n[ \t]*$|\b(?:thanks|thank\s+you|regards|kind\s+regards|best\s+regards|warm\s+regards|sincerely|yours\s+sincerely|sincerely\s+yours|yours\s+truly|very\s+truly\s+yours|truly\s+yours|respectfully|respectfully\s+submitted|cheers|best|cordially|cordiali\s+saluti|mit\s+freundlichen\s+gr(?:ü|ue)(?:ß|ss)en|cordialement|atentamente|saludos)[ \t]*[,.!]?[ \t]*\n[ \t]*\n?[ \t]*$))re"};

inline constexpr types::PatternSpec kNameContextPatternSpecs[] = {kNameTitleSpec, kNameLabelSpec};
inline constexpr types::PatternTable kNameContextPatternTable{"name context",
                                                              kNameContextPatternSpecs};

}  // namespace velmora::core::name_context
