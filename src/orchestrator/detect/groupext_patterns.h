// Patterns of the digit-group extension, matched at the end of a detection and after each group it
// takes. Listed here so that the all-tables test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::groupext {

// One space or one hyphen, then a group of one to six digits.
inline constexpr types::PatternSpec kDigitGroupSpec{"DIGIT_GROUP_RE", R"re(^([ \-])(\d{1,6}))re"};

// A unit word after a group: "12 months", "3 pcs", "10 am" count things, they do not continue a
// number.
inline constexpr types::PatternSpec kUnitWordSpec{
    "UNIT_WORD_RE",
    R"re((?i)^\s(?:months?|mos?|days?|years?|yrs?|weeks?|wks?|hours?|hrs?|minutes?|mins?|pcs|pieces?|units?|items?|shares?|percent|pct|am|pm|x)\b)re"};

inline constexpr types::PatternSpec kGroupextPatternSpecs[] = {kDigitGroupSpec, kUnitWordSpec};
inline constexpr types::PatternTable kGroupextPatternTable{"digit-group extension",
                                                           kGroupextPatternSpecs};

}  // namespace velmora::engine::groupext
