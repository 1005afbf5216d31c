// The rule engine of one page: the model's spans that pass the score floors, the findings of every
// rule-based recognizer, the veto chain and the derived detections, reduced to a list of
// detections that covers every byte any kept finding covered, without overlaps.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"
#include "types/presidio_match.h"

namespace velmora::core::detect_pii {

// The rule-side detection settings of a run, made from the run's detection settings. `profile` is
// carried along; nothing branches on it. Without `entities` the caller enables the default set
// together with every type the model's spans carry.
struct DetectionConfig {
  std::string profile = "standard";
  std::optional<std::set<std::string>> entities;
  double person_min_score = 0.55;
  double other_min_score = 0.35;
};

// The whole input of the rule engine for one page. Offsets of `spans` index `text`, those of
// `normalized_spans` index `normalized_text` (the page text after financial normalisation; equal
// to `text` when the normalisation changed nothing). `entities` is read as a set.
struct DetectPiiInput {
  std::string text;
  std::vector<types::PresidioMatch> spans;
  std::string normalized_text;
  std::vector<types::PresidioMatch> normalized_spans;
  std::vector<std::string> entities;
  double person_min_score = 0.55;
  double other_min_score = 0.35;
};

// The page's final detections: admitted model spans, recognizer findings, vetoes, derived
// detections, then the selection (select_detections). Findings of the normalised text land on the
// page text's own bytes when the normalised text is the page text with some spaces removed (what
// the financial normalisation makes), else where map_normalized_to_original_local finds them.
// Empty when no entity type is enabled. A pattern that passes its match or depth limit anywhere
// is the error (the first one met); the caller refuses the page rather than redact it from a
// partial reading.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError> detect_pii(
    const DetectPiiInput& input);

// Where `needle`, a piece of the normalised text that starts there at byte `normalized_start`,
// stands in the page text `text`: the needle's characters in order with any run of ASCII spaces
// (none included) between two of them, the first such place at or after 20 bytes before
// `normalized_start`, else the first in the whole text. Nothing for an empty needle or when it
// does not occur. The range is [start, end) in bytes, both on character boundaries.
[[nodiscard]] std::optional<std::pair<size_t, size_t>> map_normalized_to_original_local(
    std::string_view text, std::string_view needle, size_t normalized_start);

// The selection of the final list. Detections are ordered by span length (longer first), score
// (higher first, a score that is not a number after every number) and start (smaller first),
// stably. Each detection in that order that overlaps no accepted one (touching ends do not
// overlap) is accepted; one that does overlap is not dropped but widens the accepted detection it
// overlaps to the union of both spans, keeping the accepted one's type and score and taking the
// union's text from `text`, so every byte a finding covered stays covered. Widened detections that
// come to overlap are merged the same way. The result is in the sort order, free of overlaps.
// Detections whose span is not a valid range of `text` on character boundaries are skipped.
[[nodiscard]] std::vector<labeled::Detection> select_detections(
    std::string_view text, std::vector<labeled::Detection> detections);

}  // namespace velmora::core::detect_pii
