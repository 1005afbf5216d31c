// Relationship words ("spouse", "son") that the named-entity model tags as person names in
// dependants tables: which words they are, and whether a candidate stands where the page uses one
// as a field value. The lists are in relationship_word_lists.h; vetoing is left to the callers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core::relationship_words {

// A relationship value column is walked at most this many lines up and as many down (blank and
// passed-over lines counted). Dependants tables run to a few dozen rows at most; the bound keeps a
// page of thousands of one-word lines from costing a walk of the whole page per candidate. A walk
// cut off finds nothing, so the candidate is kept (redacted), never vetoed.
inline constexpr size_t kRelationshipColumnMaxLines = 100;

// `text` without the characters that are not alphanumeric (Unicode Alphabetic or Numeric) at either
// end, each inner run of white space one space, lower-cased in full: "Spouse:" gives "spouse",
// "Foster\n  Child" gives "foster child". Owned; never fails.
[[nodiscard]] std::string normalise(std::string_view text);

// Whether normalise(text) is a relationship word, respectively one that is vetoed wherever it
// stands (spouse, daughter, ...). Never fails.
[[nodiscard]] bool is_relationship_word(std::string_view text);
[[nodiscard]] bool is_unattested_relationship_word(std::string_view text);

// Whether the candidate [start, end) of the page text is a relationship value: an unattested
// relationship word anywhere; one of the other relationship words when it follows a caption ending
// in "relation" or "relationship" (or "relationship to" and at most two more words) on its line, or
// when it stands alone on its line in a column of relationship lines whose nearest unattested line
// (above first, then below; blank and other attested lines passed over) is reached before a line of
// anything else. A span that is reversed, past the text or not on character boundaries gives false.
[[nodiscard]] bool is_relationship_value_in_context(std::string_view page_text, size_t start,
                                                    size_t end);

}  // namespace velmora::core::relationship_words
