// The phone-label pattern of the leak sweep's phone rules. Listed here so that the all-tables test
// compiles it with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::phone_shape {

// A word that announces a phone number ("Phone", "Tel", "Fax", "Mobile", ...).
inline constexpr types::PatternSpec kPhoneLabelSpec{
    "phone_shape::PHONE_LABEL_RE",
    R"re((?i)\b(?:tele?phone|phone|ph|tel|fax|facsimile|cell|mobile|call)\b)re"};

inline constexpr types::PatternSpec kPhoneShapePatternSpecs[] = {kPhoneLabelSpec};
inline constexpr types::PatternTable kPhoneShapePatternTable{"phone shape",
                                                             kPhoneShapePatternSpecs};

}  // namespace velmora::engine::phone_shape
