// Patterns of iban, which finds international bank account numbers. Listed here so that the
// all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::iban {

// Two letters and two digits, then 11 to 30 letters and digits in one run, or 2 to 8 groups of 2
// to 4 of them each after one space, or each after one hyphen. Which of them form the number is
// left to the checksum.
inline constexpr types::PatternSpec kIbanCandidateSpec{
    "IBAN_CANDIDATE_RE",
    R"re((?i)\b[A-Z]{2}[0-9]{2}(?:[A-Z0-9]{11,30}|(?: [A-Z0-9]{2,4}){2,8}|(?:-[A-Z0-9]{2,4}){2,8})\b)re"};

inline constexpr types::PatternSpec kIbanPatternSpecs[] = {kIbanCandidateSpec};
inline constexpr types::PatternTable kIbanPatternTable{"iban", kIbanPatternSpecs};

}  // namespace velmora::core::iban
