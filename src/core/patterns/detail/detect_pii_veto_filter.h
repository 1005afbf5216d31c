// The keep-or-drop walk every veto of the rule engine's chain makes over its working list.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::detect_pii::detail {

// Removes, in place and keeping the order of the rest, every detection for which `drop` answers
// true. The first error ends the walk: the detections not yet judged stay, and the error is
// returned.
template <typename DropTest>
requires std::invocable<DropTest&, const labeled::Detection&>
[[nodiscard]] std::expected<void, types::PatternError> drop_detections_where(
    std::vector<labeled::Detection>& detections, DropTest drop) {
  size_t kept = 0;
  for (size_t i = 0; i < detections.size(); ++i) {
    const std::expected<bool, types::PatternError> verdict = drop(detections[i]);
    if (!verdict) {
      // Close the gap so the list holds every detection once.
      detections.erase(detections.begin() + static_cast<std::ptrdiff_t>(kept),
                       detections.begin() + static_cast<std::ptrdiff_t>(i));
      return std::unexpected(verdict.error());
    }
    if (*verdict) continue;
    if (kept != i) detections[kept] = std::move(detections[i]);
    ++kept;
  }
  detections.resize(kept);
  return {};
}

[[nodiscard]] inline bool is_entity(const labeled::Detection& d, std::string_view type) {
  return d.entity_type == type;
}

}  // namespace velmora::core::detect_pii::detail
