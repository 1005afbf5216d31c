// Which values the cross-reference pass carries over to the rest of a document: the name words it
// gathers from one person name, and the predicates the form walkers ask beforehand whether a form
// value will be found and painted everywhere by that pass (so it needs no box of its own). Finding
// the occurrences on the pages is left to the pass itself.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "types/pattern.h"

namespace velmora::engine::crossref {

// The name literals gathered so far, compared byte for byte.
using LiteralSet = std::unordered_set<std::string>;

// Appends to `out` the words of the person name `source` that can stand alone as literals (each
// added to `seen` and appended only when `seen` did not hold it), and, when some word was too short
// to stand alone and none was refused, the whole name with its words joined by single spaces. Words
// are the pieces of at least two characters between runs of White_Space once every "/" is read as
// a space; a name that holds a "/" never gathers its whole form. An institution name gathers
// nothing. `allow_compound` admits words that the name lists do not know but that are letters only
// and no caption word (detected names do, form values do not). A pattern limit hit is returned as
// the error; what was appended before it stays.
[[nodiscard]] std::expected<void, types::PatternError> gather_from_source(
    std::string_view source, bool allow_compound, LiteralSet& seen, std::vector<std::string>& out);

// True when every word of at least two characters of the trimmed `value` (cut at White_Space only)
// is one of the literals `gather_from_source` gathers from it (form-value rules), and it gathers at
// least one. A value without such a word, or one whose gathering hits a pattern limit, is false:
// the caller then paints the value where it sits. Never fails.
[[nodiscard]] bool name_value_fully_propagates(std::string_view value);

// Whether the cross-reference pass will find and paint every other occurrence of a form value of
// field kind `code` on its own: name kinds (0 to 7) as name_value_fully_propagates; the numeric
// kinds (16 to 24 and 26) when the value holds more than four ASCII digits; addresses, e-mail,
// birth date and the unharvested kinds (28 to 33) never. Never fails.
[[nodiscard]] bool value_propagates_via_crossref(uint8_t code, std::string_view value);

}  // namespace velmora::engine::crossref
