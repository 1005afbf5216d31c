// Names in a column of names: signature blocks, lists of signers, attendees or staff print one
// name a line, and the detector takes most of them whole. A line between such lines that holds
// two to four capitalised words, one of them a given name the lists know (or an abbreviated one,
// "Geo:", "Jaco:") or a listed surname, is offered back to the rule engine as a name of the column;
// the person-name rules still judge it (a state's name between two signers stays a place).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "types/presidio_match.h"

namespace velmora::engine::detect {

// The score the column's lines are offered with: below the floor where the score alone names
// anything, so only a name signal of the line's own words makes it a name.
inline constexpr double kColumnNameScore = 0.85;
// A line of a column has at most this many bytes.
inline constexpr size_t kColumnLineMaxBytes = 48;

// The PERSON spans (trimmed lines of `text`) that complete a column of names around the PERSON
// detections in `found`: each candidate line overlaps no PERSON detection, has a line taken whole
// as a name right above or right below it, and at least two of its four nearest non-empty lines
// are taken whole.
[[nodiscard]] std::vector<types::PresidioMatch> name_column_spans(
    std::string_view text, std::span<const DetectionTuple> found);

}  // namespace velmora::engine::detect
