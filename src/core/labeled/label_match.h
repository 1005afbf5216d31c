// Whole-caption matching: which kind of personal value a printed caption of a US tax or
// application form announces ("Your social security number", "Date of birth", "Account number"),
// where on the form that value stands, and how sure the match is. Telling single caption words
// from values is form_label's job; this reads the caption as a whole.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::label_match {

// Where the value stands relative to its caption.
inline constexpr std::string_view kPlacementBelowOrRight = "below_or_right";
inline constexpr std::string_view kPlacementColumnBelow = "column_below";

// A caption's answer. Owns its texts.
struct LabelMatch {
  std::string entity_type;  // "US_SSN", "EIN", "PERSON", "US_ADDRESS", "DATE_OF_BIRTH", ...
  std::string placement;    // kPlacementBelowOrRight or kPlacementColumnBelow
  double score = 0.0;

  friend bool operator==(const LabelMatch&, const LabelMatch&) = default;
};

// A `limit` above this answers no match before the label is read.
inline constexpr double kLabelMatchMaxLimit = 9.0;

// The registry row that best describes `label`, trimmed of White_Space: among the rows whose
// leftmost match covers at least half of the trimmed label's characters, the one of the highest
// score (the earlier row on a tie). Reports the row's entity type, placement and score; nothing
// when no row covers enough of the caption ("Home address (if you have a P.O. box, see
// instructions)"), for an empty label, or when `limit` exceeds kLabelMatchMaxLimit. A row's
// pattern that hits its match or depth limit is the error, never "no match".
[[nodiscard]] std::expected<std::optional<LabelMatch>, types::PatternError> label_match(
    std::string_view label, double limit);

}  // namespace velmora::core::label_match
