// Patterns of the form box harvest. Listed here so that the all-tables test compiles them with
// every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::pure {

// An amount of money ("$1,234.50", "1,234.50", "12.00"): a number field holding one is a total
// typed into a misnamed field, not an identifier.
inline constexpr types::PatternSpec kFormMoneySpec{
    "FORM_MONEY_RE", R"re(^\$\s?\d[\d,]*(\.\d{1,2})?$|^\d{1,3}(,\d{3})*\.\d{2}$|^\d+\.\d{2}$)re"};

inline constexpr types::PatternSpec kFormBoxPatternSpecs[] = {kFormMoneySpec};
inline constexpr types::PatternTable kFormBoxPatternTable{"form box harvest", kFormBoxPatternSpecs};

}  // namespace velmora::engine::pure
