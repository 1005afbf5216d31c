// Patterns of the form value harvest. Listed here so that the all-tables test compiles them with
// every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::form_harvest {

// A dashed social security number inside any field value.
inline constexpr types::PatternSpec kFormSsnSpec{"FORM_SSN_RE", R"re(\b\d{3}-\d{2}-\d{4}\b)re"};

inline constexpr types::PatternSpec kFormHarvestPatternSpecs[] = {kFormSsnSpec};
inline constexpr types::PatternTable kFormHarvestPatternTable{"form value harvest",
                                                              kFormHarvestPatternSpecs};

}  // namespace velmora::engine::form_harvest
