// The needle of the similar-text search: the text a user picked, cleaned of what only frames it on
// the page. Only the rule-mark trim lives here so far; expansion over form widgets and the
// candidate builders are left to the search.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core::similar::needle {

// `text` split at U+0020 into non-empty words, the words at both ends dropped while they are rule
// marks (three or more of one character among "*", "-", ".", "_", U+2013, U+2014 and U+00B7, such
// as "-----" or "___"), the rest joined with one U+0020. Rule marks alone give the empty text; an
// ill-formed sequence reads as U+FFFD. Never fails.
[[nodiscard]] std::string strip_edge_rule_tokens(std::string_view text);

}  // namespace velmora::core::similar::needle
