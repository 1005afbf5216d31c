// Names in credit lines: a list of picture sources prints each picture's caption, a colon, the
// author and the address the picture came from ("Abb. 2.1 Doppeltorus: Oleg Alexandrov,
// commons.wikimedia.org/wiki/File:…", "Photo: Jake, tex.stackexchange.com/a/118573"). The author
// stands where the line's own shape says a person stands, in whatever language the caption is
// written, and often under a bare given name or a user name ("Jim.belk") that nothing else in the
// text would take for a name.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "orchestrator/detect/detection_tuple.h"
#include "types/presidio_match.h"

namespace velmora::engine::detect {

// The model score over an author that names him without a listed given name.
inline constexpr double kCreditModelScore = 0.5;

// The PERSON spans of the authors of `text`'s credit lines that no PERSON detection of `found`
// overlaps. A credit line holds, after a colon and a space, one to three capitalised words (or a
// user name "Given.surname"), then a comma and a web address (a host with a dot and a letter
// top-level domain, a path or nothing after it) that ends the line or is followed by a space.
// The author is taken when its first word is a given name the lists know or a model span of
// `model` over it has kCreditModelScore or more, and none of its words is a place.
[[nodiscard]] std::vector<DetectionTuple> credit_line_authors(
    std::string_view text, std::span<const DetectionTuple> found,
    std::span<const types::PresidioMatch> model);

}  // namespace velmora::engine::detect
