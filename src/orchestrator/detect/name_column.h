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

// Whether `lower` (lower case, words parted by one space) is the whole name of a country, a U.S.
// state or a city of the place table.
[[nodiscard]] bool names_place(std::string_view lower);

// The model score over a column line at which the column vouches for it even when a word of it is
// an ordinary word ("Button Gwinnett", "Geo: Read").
inline constexpr double kColumnModelScore = 0.9;

// The lines of a column of names that the rules left out and the column itself takes: the same
// column test as name_column_spans, a line of two to four capitalised words (a trailing
// generational suffix aside) that names no place, ends in no colon and holds one word at least
// that is no ordinary English word, and either a list signal of its own words or a model span in
// `model` covering it with kColumnModelScore or more. An old roll of signers spells its names as
// the clerk wrote them ("Jaco: Broom", "Gunning Bedford jun"): the lists and the rules miss them,
// the column does not.
[[nodiscard]] std::vector<DetectionTuple> name_column_takes(
    std::string_view text, std::span<const DetectionTuple> found,
    std::span<const types::PresidioMatch> model);

}  // namespace velmora::engine::detect
