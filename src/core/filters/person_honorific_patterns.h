// Patterns of person_honorific_extensions, matched against single pieces of a person candidate.
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::person_honorific_extensions {

// A degree, licence, professional credential or name suffix, in any case, as a whole piece.
inline constexpr types::PatternSpec kCredentialSpec{
    "PERSON_CREDENTIAL_RE",
    R"re((?i)^(?:M\.?D\.?|Ph\.?D\.?|D\.?O\.?|R\.?N\.?|D\.?D\.?S\.?|D\.?V\.?M\.?|N\.?P\.?|P\.?A\.?|J\.?D\.?|Esq\.?|Jr\.?|Sr\.?|II|III|IV|V|VI|VII|VIII|IX|X|CFA|CPA|MBA|FACP|MPH|MA|BS|BA|MS|MSc|BSc|PE|LCSW|LMSW|PsyD|EdD|DSc|ScD|FRCP|MRCP|FRCS|FACS|FACEP|RDN|LPN|NP|PA|RPh)$)re"};

// A courtesy or rank title, capitalised as written, with or without its period, as a whole piece.
inline constexpr types::PatternSpec kCourtesyTitleSpec{
    "PERSON_COURTESY_TITLE_RE",
    R"re(^(?:Dr|Mr|Mrs|Ms|Miss|Prof|Rev|Hon|Sir|Sgt|Cpl|Pvt|Capt|Lt|Col|Gen|Maj|Adm|Rear|Vice|Madam|Mme|Mlle|Fr|Br|Sr|Sister)\.?$)re"};

inline constexpr types::PatternSpec kPersonHonorificPatternSpecs[] = {kCredentialSpec,
                                                                      kCourtesyTitleSpec};
inline constexpr types::PatternTable kPersonHonorificPatternTable{"person honorific",
                                                                  kPersonHonorificPatternSpecs};

}  // namespace velmora::core::person_honorific_extensions
