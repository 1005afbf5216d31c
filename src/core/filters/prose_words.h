// Whether a person candidate reads as running prose: it holds a common English function or
// instruction word ("the", "enter", "your"). Vetoing such candidates is left to the callers.
#pragma once

#include <string_view>

#include "core/filters/name_db.h"

namespace velmora::core::prose_words {

// PROSE_WORD_SET (name_word_class_words.h), lower case. Built on first use, read-only afterwards;
// borrowed for the rest of the process.
[[nodiscard]] const NameSet& prose_word_set();

// True when a run of Alphabetic characters of `text` with two or more characters, ASCII
// lower-cased, is a prose word: "Smith and Jones", "THE Estate". Never fails.
[[nodiscard]] bool value_has_prose_words(std::string_view text);

}  // namespace velmora::core::prose_words
