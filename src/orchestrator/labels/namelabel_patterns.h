// Patterns of the name-label pass: the person-name caption, the captions that exclude a value or
// a caption, and the name-part caption. Listed here so that the all-tables test compiles them with
// every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::namelabel {

// A person-name caption, the whole text: an optional line number ("3a.") or letter
// ("b."), the caption, an optional ":", "#" or ".".
inline constexpr types::PatternSpec kPersonCaptionSpec{
    "namelabel::PERSON_CAPTION_RE",
    R"re((?i)^\s*(?:\d{1,2}[a-z]?\.?\s+|[a-z]\.\s+)?(?:(?:recipient['\x{2019}]s\s+)?(?:spouse|recipient|covered\s+individual|insured|dependent|enrollee)(?:['\x{2019}]s)?\s+name|(?:employee|worker|card\s?holder|policy\s?holder|account\s?holder|patient|beneficiary|payee|applicant|borrower|tenant|subscriber)(?:['\x{2019}]s)?(?:\s+name)?|(?:full|legal)\s+name|(?:(?:your|spouse['\x{2019}]s|applicant['\x{2019}]s|employee['\x{2019}]s|patient['\x{2019}]s)\s+)?(?:first|last|middle|given|family)\s+name(?:\s+and\s+(?:middle\s+)?initial)?|name\s+of\s+(?:the\s+)?(?:employee|worker|patient|applicant|borrower|beneficiary)|datos\s+del?\s+(?:trabajador|trabajadora|empleado|empleada|colaborador|colaboradora|derechohabiente|asegurado|asegurada|paciente)|nombre(?:\s+(?:del?\s+(?:trabajador|trabajadora|empleado|empleada|colaborador|colaboradora|derechohabiente|asegurado|asegurada|paciente)|completo))|trabajador|trabajadora|empleado|empleada|colaborador|colaboradora|derechohabiente|paciente)\s*[:#.]?\s*$)re"};

// A caption that names an organisation, a file or an account rather than a person.
inline constexpr types::PatternSpec kOrgCaptionSpec{
    "namelabel::ORG_CAPTION_RE",
    R"re((?i)(?:\bcompany\b|\bbusiness\b|\bcorp\b|\bcorporation\b|\bfirm\b|\bfund\b|\bplan\b|\bemployer\b|\borganization\b|\bentity\b|\binstitution\b|\bbank\b|\btrust\b|\bagency\b|\bdepartment\b|\bpatr[oó]n\b|\bempresa\b|\braz[oó]n\s+social\b|\bpatronal\b|\bproduct\b|\bfile\b|\buser\b|\bdomain\b|\bhost\b))re"};

// Text that is itself an identifier or date caption.
inline constexpr types::PatternSpec kValueIsLabelSpec{
    "namelabel::VALUE_IS_LABEL_RE",
    R"re((?i)\b(?:social\s+security\s*(?:number|no\.?|#)?|\bssn\b|\bitin\b|date\s+of\s+birth|(?:account|routing|phone|reference|member|policy|group|claim|card|loan|invoice|folio)\s*(?:number|no\.?|#)|n[uú]mero\s+de|fecha\s+de))re"};

// A row that carries an identifier caption.
inline constexpr types::PatternSpec kRowIdCaptionSpec{
    "namelabel::ROW_ID_CAPTION_RE",
    R"re((?i)\b(?:ssn|itin|tin|ein)\b|social\s+security|(?:account|acct\.?)\s*(?:number|no\b\.?|#)|date\s+of\s+birth|\bdob\b)re"};

// A name-part caption (first, last, middle, given or family name).
inline constexpr types::PatternSpec kNamePartCaptionSpec{
    "namelabel::NAME_PART_CAPTION_RE", R"re((?i)\b(?:first|last|middle|given|family)\s+name\b)re"};

inline constexpr types::PatternSpec kNamelabelPatternSpecs[] = {
    kPersonCaptionSpec, kOrgCaptionSpec, kValueIsLabelSpec, kRowIdCaptionSpec,
    kNamePartCaptionSpec};
inline constexpr types::PatternTable kNamelabelPatternTable{"name-label captions",
                                                            kNamelabelPatternSpecs};

}  // namespace velmora::engine::namelabel
