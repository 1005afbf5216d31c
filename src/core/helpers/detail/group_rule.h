// The loop that the identifier-family and caption-rule sweeps share: every match of a rule's
// pattern whose group 1 took part and that the rule's check keeps becomes one Detection spanning
// that group, with the group's own text.
#pragma once

#include <concepts>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/helpers/detection.h"
#include "types/pattern.h"

namespace velmora::core::group_rule {

// `accept(match, value)` returns bool, or std::expected<bool, PatternError> when the check runs a
// pattern of its own; its error ends the sweep of the rule, the detections appended before it
// stay.
template <typename Accept>
[[nodiscard]] std::expected<void, types::PatternError> append_group_matches(
    std::string_view text, const types::Pattern& pattern, std::string_view entity, double score,
    std::vector<labeled::Detection>& working, const Accept& accept) {
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const types::PatternMatch& m : *matches) {
    if (!m.took_part(1)) continue;
    const auto [start, end] = m.groups.at(1);
    const std::string_view value = text.substr(start, end - start);
    using Verdict = decltype(accept(m, value));
    if constexpr (std::same_as<Verdict, bool>) {
      if (!accept(m, value)) continue;
    } else {
      Verdict ok = accept(m, value);
      if (!ok) return std::unexpected(std::move(ok.error()));
      if (!*ok) continue;
    }
    working.push_back(labeled::Detection::make(entity, value, start, end, score));
  }
  return {};
}

}  // namespace velmora::core::group_rule
