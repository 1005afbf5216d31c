// Patterns of the leak sweep: the five value patterns whose matches are residual leaks (dashed
// social-security number, EIN, North-American phone, e-mail address, vehicle identification
// number) and the four that steer the e-mail rules. Listed here so that the all-tables test
// compiles them with every other table; the sweep compiles them once per process.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::leaksweep {

inline constexpr types::PatternSpec kSsnSpec{"leaksweep::SSN_RE", R"re(\b\d{3}-\d{2}-\d{4}\b)re"};
inline constexpr types::PatternSpec kEinSpec{"leaksweep::EIN_RE", R"re(\b\d{2}-\d{7}\b)re"};
// Also a number whose last group is broken by a line end (the text wrapped inside it), and the
// parenthesised shape with a five-digit tail that a missing separator produces. An extension on
// the line ("ext. 204", "x204") is part of the number.
inline constexpr types::PatternSpec kPhoneSpec{
    "leaksweep::PHONE_RE",
    R"re(\(?\b\d{3}\)?[-.\s]\d{3}[-.\s](?:\d{4}|\d\r?\n\d{3}|\d{2}\r?\n\d{2}|\d{3}\r?\n\d)\b(?:[ \t]*,?[ \t]*(?i:ext\.?|extn\.?|extension|x)[ \t]*#?[ \t]*\d{1,6}\b)?|\(\d{3}[-.\s]\d{3}[-.\s]\d{5}\b)re"};
inline constexpr types::PatternSpec kEmailSpec{"leaksweep::EMAIL_RE",
                                               R"re(\b[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}\b)re"};
inline constexpr types::PatternSpec kVinSpec{"leaksweep::VIN_RE", R"re(\b[A-HJ-NPR-Z0-9]{17}\b)re"};
// Wording of an institution's own contact block: an address printed there is the institution's.
inline constexpr types::PatternSpec kInstitutionalContextSpec{
    "leaksweep::INSTITUTIONAL_CONTEXT_RE",
    R"re((?ix)taxpayer\s+(?:services|advocate)|department\s+of\s+revenue|office\s+of\s+the\s+taxpayer|)re"
    R"re(customer\s+service\s+(?:site|center|line)|accessibility|general\s+instructions|)re"
    R"re(specific\s+instructions|instructions\s+for\s+(?:recipient|payer|filer|forms?\b)|)re"
    R"re(for\s+(?:assistance|more\s+information)\s*(?:,|\.|\s|$)|)re"
    R"re(for\s+questions(?:,|\s+about|\s+regarding)|email\s+or\s+write|contact\s+us|)re"
    R"re(how\s+to\s+contact|report\s+(?:phishing|fraud|suspicious|identity)|)re"
    R"re(forward\s+(?:the|this)?\s*(?:e-?mail|message)\s+to|)re"
    R"re(send\s+(?:the\s+)?(?:e-?mail|spam|message)\s+to)re"};
inline constexpr types::PatternSpec kGovDomainSpec{
    "leaksweep::GOV_DOMAIN_RE",
    R"re((?i)@[\w.-]*\.(?:gov|fed|mil)\b|@[\w.-]*\.state\.[a-z]{2}\.us\b)re"};
// Anchored at the end of the tested address.
inline constexpr types::PatternSpec kPlaceholderDomainSpec{
    "leaksweep::PLACEHOLDER_DOMAIN_RE",
    R"re((?i)@(?:generic|example|sample|placeholder|your(?:broker|firm|bank|company|organization))\.[a-z]{2,}$)re"};
inline constexpr types::PatternSpec kContactWordsSpec{
    "leaksweep::CONTACT_WORDS_RE",
    R"re((?i)\b(?:for|see|contact|email|write|form|instructions|phishing|spam|fraud|suspicious|identity|reporting)\b)re"};

// In the fixed order of LeakPatterns: the hit patterns 0 to 4, then the e-mail rule patterns.
inline constexpr types::PatternSpec kLeaksweepPatternSpecs[] = {
    kSsnSpec,         kEinSpec,
    kPhoneSpec,       kEmailSpec,
    kVinSpec,         kInstitutionalContextSpec,
    kGovDomainSpec,   kPlaceholderDomainSpec,
    kContactWordsSpec};
inline constexpr types::PatternTable kLeaksweepPatternTable{"leak sweep", kLeaksweepPatternSpecs};

}  // namespace velmora::engine::leaksweep
