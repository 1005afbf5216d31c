/*
 * Tests text against kUsStateNames in two ways: a whole-text comparison that ignores ASCII case,
 * and a pattern search whose errors go back to the caller. The alternation and the pattern are
 * each built on first use and then shared.
 */
#include "core/filters/us_state_names.h"

#include <algorithm>
#include <vector>

#include "core/filters/address_signal_patterns.h"
#include "core/filters/address_words.h"
#include "core/filters/detail/text_scan.h"
#include "core/filters/detail/word_walk.h"

namespace velmora::core::us_state_names {
namespace {

[[nodiscard]] std::string build_state_name_alternation() {
  std::vector<std::string_view> names(std::begin(kUsStateNames), std::end(kUsStateNames));
  // Longest first, so a name that begins with a shorter one is listed ahead of it; equal lengths
  // keep their list order.
  std::ranges::stable_sort(
      names, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string alternation;
  for (const std::string_view name : names) {
    if (!alternation.empty()) alternation.push_back('|');
    for (const char c : name) {
      if (c == ' ') {
        // A bracketed space stays literal even in a pattern that skips bare white space. Other
        // characters go in unescaped, so names must hold no pattern syntax.
        alternation.append("[ ]");
      } else {
        alternation.push_back(c);
      }
    }
  }
  return alternation;
}

}  // namespace

bool is_us_state_name(std::string_view text) {
  std::string joined;
  // Rejoining with single spaces lets " new   YORK" compare as "new YORK".
  for (const std::string_view word : word_walk::split_at_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  if (joined.empty()) return false;
  return std::ranges::any_of(kUsStateNames, [&joined](std::string_view name) {
    return text_scan::ascii_iequal(joined, name);
  });
}

std::expected<bool, types::PatternError> contains_us_state_name(std::string_view text) {
  return contains_us_state_name_re().matches(text);
}

const std::string& state_name_alternation() {
  static const std::string alternation = build_state_name_alternation();
  return alternation;
}

const types::Pattern& contains_us_state_name_re() {
  static const types::Pattern pattern(kContainsUsStateNameSpec);
  return pattern;
}

}  // namespace velmora::core::us_state_names
