// Patterns of the holder-name line step (holder_name_lines.h). Listed here so that the all-tables
// test compiles them with every other table.
#pragma once

#include "types/pattern.h"

namespace velmora::core::holder_name_lines {

// A holder caption with an optional ":" or ".", matched against a whole trimmed line. The
// possessive of "recipient" and "payer" may be typeset with U+2019 ("RECIPIENT’S name").
inline constexpr types::PatternSpec kHolderCaptionSpec{
    "HOLDER_CAPTION_RE",
    R"re((?i)^(?:account\s*(?:no|number|holder|name|owner)?\.?|recipient(?:['\x{2019}]s)?(?:\s*(?:id|name))?\.?|payer(?:['\x{2019}]s)?\s*(?:name|fed)?|taxpayer(?:\s*name)?|owner(?:\s*name)?|fbo\b|for\s+benefit\s+of|(?:name|account)\s+on\s+file|investor(?:\s*name)?)\s*[:.]?\s*$)re"};

// A lower-case word of four letters or more: prose, not a name line. Case-sensitive.
inline constexpr types::PatternSpec kHolderProseWordSpec{"HOLDER_PROSE_WORD_RE",
                                                         R"re(\b[a-z]{4,}\b)re"};

inline constexpr types::PatternSpec kHolderNameLinePatternSpecs[] = {kHolderCaptionSpec,
                                                                     kHolderProseWordSpec};
inline constexpr types::PatternTable kHolderNameLinePatternTable{"holder-name lines",
                                                                 kHolderNameLinePatternSpecs};

}  // namespace velmora::core::holder_name_lines
