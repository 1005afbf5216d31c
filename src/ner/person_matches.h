// Where person names stand in a text, by the model: windows, inference,
// decoding, and the PER spans of the whole text with their scores.
// Merging the spans of several text variants is the detection driver's.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "ner/ner_engine.h"
#include "ner/ner_error.h"
#include "types/presidio_match.h"

namespace velmora::ner {

// PERSON spans (byte offsets into text) scoring at least min_score, sorted by
// start then end; one window's error ends the call with that error, so a
// model failure is never mistaken for a text without names.
[[nodiscard]] std::expected<std::vector<types::PresidioMatch>, NerError> detect_person_matches(
    const NerEngine& engine, std::string_view text, double min_score);

}  // namespace velmora::ner
