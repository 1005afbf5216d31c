// Patterns of the social-security, ITIN, EIN and routing label pass: the captions that govern an
// undashed number and the nine-digit value itself. Listed here so that the all-tables test
// compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::ssnlabel {

// A social-security or taxpayer number caption, English or Spanish.
inline constexpr types::PatternSpec SSN_LABEL_RE{
    "ssnlabel::SSN_LABEL_RE",
    R"re((?i)(?:\bssn\b|\bitin\b|\btin\b|social\s+security\s+(?:number|no\b\.?|#)|n[uú]mero\s+de\s+seguro\s+social|seguro\s+social\b|\bnss\b))re"};

// An employer identification number caption, English or Spanish.
inline constexpr types::PatternSpec EIN_LABEL_RE{
    "ssnlabel::EIN_LABEL_RE",
    R"re((?i)(?:\bein\b|employer\s+identification\s+(?:number|no\b\.?|#)|n[uú]mero\s+de\s+identificaci[oó]n\s+del\s+empleador|identificaci[oó]n\s+del\s+empleador))re"};

// A bank routing number caption, English or Spanish.
inline constexpr types::PatternSpec ROUTING_LABEL_RE{
    "ssnlabel::ROUTING_LABEL_RE",
    R"re((?i)(?:\brouting\b(?:\s+(?:transit\s+)?(?:number|no\b\.?|#))?|\brtn\b|\baba\b(?:/routing)?(?:\s+(?:number|no\b\.?|#))?|n[uú]mero\s+de\s+ruta\b|\bruta\s+bancaria\b))re"};

// Nine digits as one word: the candidate value.
inline constexpr types::PatternSpec NINE_DIGITS_RE{"ssnlabel::NINE_DIGITS_RE", R"re(\b\d{9}\b)re"};

inline constexpr types::PatternSpec kSsnlabelPatternSpecs[] = {SSN_LABEL_RE, EIN_LABEL_RE,
                                                               ROUTING_LABEL_RE, NINE_DIGITS_RE};
inline constexpr types::PatternTable kSsnlabelPatternTable{"ssnlabel captions and values",
                                                           kSsnlabelPatternSpecs};

}  // namespace velmora::engine::ssnlabel
