// Whether a person candidate is a language named on an interpreter or translation notice
// ("Spanish" beside "Interpreter services"), which the named-entity model takes for a name.
// Vetoing such candidates is left to the callers.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/filters/name_db.h"

namespace velmora::core::language_reference {

// The context window reaches this many bytes before the candidate's start and after its end:
// an interpreter notice names the language within a line or two of its heading.
inline constexpr size_t kLanguageContextBytes = 80;

// LANGUAGE_NAMES (name_word_class_words.h), lower case. Built on first use, read-only
// afterwards; borrowed for the rest of the process.
[[nodiscard]] const NameSet& language_name_set();

// True when the span [start, end) of `page_text` is one word (trimmed of White_Space, none
// inside) whose letters, with the non-letters at both ends stripped and ASCII lower-cased, are a
// language name of three or more bytes, and the window of kLanguageContextBytes around it (cut at
// character boundaries) holds, outside the span, an Alphabetic character above U+00A9 or, ASCII
// lower-cased, a language-context keyword ("interpreter", "translation", ...). A span that is
// empty, reversed, past the text or not on character boundaries gives false. Never fails.
[[nodiscard]] bool is_language_reference_in_context(std::string_view page_text, size_t start,
                                                    size_t end);

}  // namespace velmora::core::language_reference
