// Patterns of financial_normalize. Listed here so that the all-tables test compiles them with every
// other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::financial_normalize {

// An ASCII letter at a word start, one space and another ASCII letter, both letters captured.
inline constexpr types::PatternSpec kLetterPairSpec{"FIN_LETTER_PAIR_RE",
                                                    R"re(\b([A-Za-z]) ([A-Za-z]))re"};
// Two or more spaces (U+0020 only).
inline constexpr types::PatternSpec kSpaceRunSpec{"FIN_SPACE_RUN_RE", R"re(  +)re"};

inline constexpr types::PatternSpec kFinancialNormalizePatternSpecs[] = {kLetterPairSpec,
                                                                         kSpaceRunSpec};
inline constexpr types::PatternTable kFinancialNormalizePatternTable{
    "financial normalize", kFinancialNormalizePatternSpecs};

}  // namespace velmora::core::financial_normalize
