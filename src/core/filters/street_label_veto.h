// Street-line matches (a number followed by words) that are no street line: a numbered form
// caption ("12 Street Address") or a sentence that starts with a number ("5 men were injured").
#pragma once

#include <string_view>

namespace velmora::core::street_label_veto {

// True when `text`, trimmed, is a run of ASCII digits and words and is a caption or narrative
// rather than a street line: the number is followed by one word at most, a one- or two-digit
// number starts with a street caption word ("str", "street"...), a word before the last is a
// narrative verb ("were", "drove"...), or the first participle-like word (over five letters,
// ending in "ed" or "ing", not a street-name word such as "rolling") comes with a preposition
// ("along", "into"...). False for a text without white space or not led by a number. Never fails.
[[nodiscard]] bool street_match_is_label_or_narrative(std::string_view text);

}  // namespace velmora::core::street_label_veto
