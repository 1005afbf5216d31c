/*
 * Turns the matches of one pattern into Detections. append_step_matches builds a Detection from
 * the value group, lets the step's check alter or reject it, and only then tests the span, because
 * a check may have moved it with respan. respan stores even an invalid span, and that later test
 * drops it.
 */
#include "core/labeled/labeled_step.h"

#include <utility>

#include "core/filters/detail/text_scan.h"

namespace velmora::core::labeled {

std::expected<void, types::PatternError> append_step_matches(std::string_view text,
                                                             const types::Pattern& pattern,
                                                             const StepOutput& step,
                                                             std::vector<Detection>& out,
                                                             const StepCheck& check) {
  auto matches = pattern.find_all(text);
  if (!matches) return std::unexpected(std::move(matches.error()));
  // Collected apart from the caller's list, which stays untouched until every match has been
  // through its check.
  std::vector<Detection> found;
  for (const types::PatternMatch& m : *matches) {
    // A group in a branch that was not taken holds no value, so the match is passed over before
    // its span is read.
    if (!m.took_part(step.group)) continue;
    const auto [begin, end] = m.groups.at(step.group);
    Detection d =
        Detection::make(step.entity_type, m.group(text, step.group), begin, end, step.score);
    if (check && !check(m, d)) continue;
    if (!text_scan::is_valid_span(text, d.start, d.end)) continue;
    found.push_back(std::move(d));
  }
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
  return {};
}

void respan(Detection& found, std::string_view text, size_t start, size_t end) {
  found.start = start;
  found.end = end;
  found.text = text_scan::is_valid_span(text, start, end)
                   ? std::string(text.substr(start, end - start))
                   : std::string();
}

}  // namespace velmora::core::labeled
