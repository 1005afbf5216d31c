// The labeled-value pass of the rule engine: every recognizer that finds a value by the caption
// printed before, above or around it, run over one text in a fixed order.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::labeled {

// The findings of every label recognizer over `text` (a page text or its normalized form), in the
// order of the steps and, within a step, of their matches. Nothing is sorted, merged or removed:
// one printed value is often reported by several steps with overlapping spans, and the rule engine
// chooses among them. The one exception is that the masked-last-four step skips what the
// masked-SSN step reported.
//
// A pattern that hits its match or depth limit ends the pass with that error; no partial list is
// returned, since a page read only in part would be redacted only in part.
[[nodiscard]] std::expected<std::vector<Detection>, types::PatternError> find_labeled_values(
    std::string_view text);

}  // namespace velmora::core::labeled
