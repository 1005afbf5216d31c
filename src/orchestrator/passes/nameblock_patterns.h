// Patterns of the address-block line predicates. Listed here so that the all-tables test compiles
// them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::nameblock {

// A month name or abbreviation and a day ("Jan. 5", "March 12"), or a numeric date ("3/14",
// "03/14/2024").
inline constexpr types::PatternSpec kDateLineSpec{
    "DATE_LINE_RE",
    R"re((?i)\b(?:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?)\.?[ \t]+\d{1,2}\b|\b\d{1,2}/\d{1,2}(?:/\d{2,4})?\b)re"};

inline constexpr types::PatternSpec kNameblockPatternSpecs[] = {kDateLineSpec};
inline constexpr types::PatternTable kNameblockPatternTable{"address-block lines",
                                                            kNameblockPatternSpecs};

}  // namespace velmora::engine::nameblock
