// The word lists of the relationship-word test, as written: every relationship word the
// named-entity model takes for a person in a dependants table, and the part of them that never
// names a person wherever it stands. relationship_words.h decides where the others are values.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::relationship_words {

// In normal form (relationship_words::normalise).
inline constexpr std::string_view kRelationshipWords[] = {
    "son",       "wife",      "self",       "niece",        "child",        "spouse",
    "mother",    "father",    "nephew",     "foster",       "parent",       "sister",
    "stepson",   "sibling",   "brother",    "husband",      "daughter",     "grandson",
    "stepchild", "dependent", "grandchild", "stepdaughter", "foster child", "granddaughter",
};
static_assert(std::size(kRelationshipWords) == 24);

// The relationship words that are vetoed wherever they stand; the other eight (son, self, child,
// foster, parent, sister, husband, foster child) are also surnames or ordinary words and count as
// relationship values only in context.
inline constexpr std::string_view kUnattestedRelationshipWords[] = {
    "wife",      "niece",      "spouse",       "mother",        "father",   "nephew",
    "stepson",   "sibling",    "brother",      "daughter",      "grandson", "stepchild",
    "dependent", "grandchild", "stepdaughter", "granddaughter",
};
static_assert(std::size(kUnattestedRelationshipWords) == 16);

}  // namespace velmora::core::relationship_words
