// The mechanics that the label recognizers of the labeled-value pass share: scan the whole text
// with the step's pattern, take each non-overlapping match left to right, take the value group's
// span, run the step's checks and append one Detection per kept match. The patterns, the checks
// and the order of the steps are left to the recognizers and their driver.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::labeled {

// What one step reports for a kept match: the capture group that holds the value (0 is the whole
// match), and the entity type and score of its Detection.
struct StepOutput {
  size_t group = 1;
  std::string_view entity_type;
  double score = 0.0;
};

// A step's checks for one match. `found` arrives filled with the step's entity type and score,
// the group's span and the span's text; the check may change any of them (respan gives a new span
// with its text) and returns false to drop the match. Checks see the match to read other groups.
using StepCheck = std::function<bool(const types::PatternMatch& match, Detection& found)>;

// Appends to `out`, in match order, one Detection for every match of `pattern` over `text` whose
// value group took part and that `check` keeps (every such match when `check` is empty). A span
// that a check left reversed, past the text or off a character boundary is dropped, never
// repaired. A pattern limit hit is returned as the error; detections of that step found before it
// are not appended, those already in `out` stay.
[[nodiscard]] std::expected<void, types::PatternError> append_step_matches(
    std::string_view text, const types::Pattern& pattern, const StepOutput& step,
    std::vector<Detection>& out, const StepCheck& check = {});

// Points `found` at [start, end) of `text` and takes that slice as its text. A span that is not a
// valid slice of `text` is stored as given with an empty text, so that append_step_matches drops
// it.
void respan(Detection& found, std::string_view text, size_t start, size_t end);

}  // namespace velmora::core::labeled
