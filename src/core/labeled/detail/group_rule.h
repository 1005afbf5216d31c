// The loop that the identity-rule, phase-2 and identifier-family sweeps share: every match of a
// rule's pattern whose value group took part and that the rule's check keeps becomes one Detection
// spanning that group.
#pragma once

#include <concepts>
#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labeled/detection.h"
#include "core/labeled/labeled_filters.h"
#include "types/pattern.h"

namespace velmora::core::group_rule {

// How a rule cuts its value from the group: not at all, the white space at its ends off the value
// only (the span stays the group's), or off the value and its span (a value that may run into
// blanks is reported over its own bytes).
enum class GroupTrim { kNone, kValue, kValueAndSpan };

// How a rule reads its value: which capture group (0 is the whole match), and how it is cut.
struct GroupValue {
  size_t group = 1;
  GroupTrim trim = GroupTrim::kNone;
};

// `accept(match, value)` returns bool, or std::expected<bool, PatternError> when the check runs a
// pattern of its own; its error ends the sweep of the rule, the detections appended before it
// stay.
template <typename Accept>
[[nodiscard]] std::expected<void, types::PatternError> append_group_matches(
    std::string_view text, const types::Pattern& pattern, GroupValue read, std::string_view entity,
    double score, std::vector<labeled::Detection>& working, const Accept& accept) {
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  for (const types::PatternMatch& m : *matches) {
    if (!m.took_part(read.group)) continue;
    auto [start, end] = m.groups.at(read.group);
    const std::string_view raw = text.substr(start, end - start);
    const std::string_view value = read.trim == GroupTrim::kNone ? raw : filters::ascii_strip(raw);
    if (read.trim == GroupTrim::kValueAndSpan) {
      start += static_cast<size_t>(value.data() - raw.data());
      end = start + value.size();
    }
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

// Group 1, as captured.
template <typename Accept>
[[nodiscard]] std::expected<void, types::PatternError> append_group_matches(
    std::string_view text, const types::Pattern& pattern, std::string_view entity, double score,
    std::vector<labeled::Detection>& working, const Accept& accept) {
  return append_group_matches(text, pattern, GroupValue{}, entity, score, working, accept);
}

}  // namespace velmora::core::group_rule
