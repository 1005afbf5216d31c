// Patterns of the comb-box reader: the text of one comb box (or of a span of boxes read as
// spaced characters), and a span that is a whole spaced value on its own.
#pragma once

#include "types/pattern.h"

namespace velmora::engine::combfield {

// Single ASCII letters or digits parted by single spaces, or one separator "/", "-", U+2013, ".".
inline constexpr types::PatternSpec kCombCellSpec{
    "combfield::COMB_CELL_RE", R"(^(?:[A-Za-z0-9](?: [A-Za-z0-9])*|[/\-\x{2013}.])$)"};
// Four or more single ASCII letters or digits parted by single spaces.
inline constexpr types::PatternSpec kSpacedRunSpec{"combfield::SPACED_RUN_RE",
                                                   R"(^[A-Za-z0-9](?: [A-Za-z0-9]){3,}$)"};

inline constexpr types::PatternSpec kCombfieldPatternSpecs[] = {kCombCellSpec, kSpacedRunSpec};
inline constexpr types::PatternTable kCombfieldPatternTable{"comb boxes", kCombfieldPatternSpecs};

}  // namespace velmora::engine::combfield
