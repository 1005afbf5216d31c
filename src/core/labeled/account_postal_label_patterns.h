// Patterns of the account, routing, e-mail and postal label steps (account_postal_labels.h).
// Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::account_postal_labels {

// A company suffix, then a number split at a hyphen; the second part may stand on the next line.
inline constexpr types::PatternSpec kCompanySplitNumberSpec{
    "COMPANY_SPLIT_NUMBER_RE",
    R"re((?i)(?:LLC|Inc|Corp|Company)\s+(\d{3,8})[\-]\s*\n?\s*(\d{3,8}))re"};

// An e-mail address whose line ends after a hyphen that follows the at sign, and its rest.
inline constexpr types::PatternSpec kWrappedEmailSpec{
    "WRAPPED_EMAIL_RE", R"re(([\w\.\-]+@[\w\.\-]+[\-])\s*\n\s*([\w\.\-]+\.[\w]+))re"};

inline constexpr types::PatternSpec kLabeledZipSpec{
    "LABELED_ZIP_RE",
    R"re((?i)(?:address|city|state|zip(?:[ \t]*code)?|,\s*[A-Z]{2})\s*[,:\s]*\n?\s*(\d{5}(?:-\d{4})?)\b)re"};

inline constexpr types::PatternSpec kPoBoxSpec{
    "PO_BOX_LABEL_RE",
    R"re((?i)\b((?:(?:P\.?[ ]*O\.?|Post[ ]+Office)[ ]*Box|PMB)[ ]*#?[ ]*\d{1,7})\b)re"};

// A rural-route or highway-contract box ("RR 2 Box 45", "Rural Route 3, Box 12A"), with the city,
// state code and ZIP when they follow on the line (case-sensitive there), so that the route words
// and the city line are one address. Group 1.
inline constexpr types::PatternSpec kRuralRouteSpec{
    "RURAL_ROUTE_BOX_RE",
    R"re((?i)\b((?:R\.?[ ]?R\.?|Rural[ ]+Route|R\.?F\.?D\.?|HC|Star[ ]+Route)[ ]*#?[ ]*\d{1,4}[ ]*,?[ ]*Box[ ]*#?[ ]*\d{1,6}[A-Z]?(?-i:[ \t]*,?[ \t]*[A-Z][A-Za-z .'\-]{1,25},[ \t]*[A-Z]{2}\.?[ \t]+\d{5}(?:-\d{4})?)?)\b)re"};

// Case-sensitive: the two capitals are a state code.
inline constexpr types::PatternSpec kStateZipSpec{"COMMA_STATE_ZIP_RE",
                                                  R"re(,\s*[A-Z]{2}\.?\s+(\d{5}(?:-\d{4})?))re"};

// The postal service's state, territory and military codes alone on a line over a ZIP line, with
// an optional capitalised line above. Case-sensitive.
inline constexpr types::PatternSpec kStateZipLinesSpec{
    "STATE_ZIP_LINES_RE",
    R"re((?m)^(?:([A-Z][A-Za-z.'\-]+(?:[ ][A-Za-z.'\-]+){0,3})\n)?(?:A[LKSZRAEP]|C[AOT]|D[CE]|F[LM]|G[AU]|HI|I[ADLN]|K[SY]|LA|M[ADEHINOPST]|N[CDEHJMVY]|O[HKR]|P[ARW]|RI|S[CD]|T[NX]|U[MT]|V[AIT]|W[AIVY])[ \t]*\n[ \t]*(\d{5}(?:-\d{4})?)\b)re"};

inline constexpr types::PatternSpec kRoutingNumberSpec{
    "ROUTING_NUMBER_RE",
    R"re((?i)(?:routing(?:\s*/\s*transit)?\s*(?:number|no\.?|#)?(?:\s+is)?|rtn|aba(?:\s*/\s*routing)?\s*(?:number|no\.?|#)?)\s*:?\s*((?:\d[ \t-]?){8}\d)\b)re"};

inline constexpr types::PatternSpec kAccountPostalLabelPatternSpecs[] = {
    kCompanySplitNumberSpec, kWrappedEmailSpec, kLabeledZipSpec,    kPoBoxSpec,
    kRuralRouteSpec,         kStateZipSpec,     kStateZipLinesSpec, kRoutingNumberSpec,
};
inline constexpr types::PatternTable kAccountPostalLabelPatternTable{
    "account and postal labels", kAccountPostalLabelPatternSpecs};

}  // namespace velmora::core::account_postal_labels
