// Repair of a person span the named-entity model cut off after an initial ("John Q." before
// "Smith"): the span is extended over the initials and the surname that follow it on its line.
// Whether the extended span is then kept is left to the callers.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "types/pattern.h"

namespace velmora::core::person_initial_completion {

// A name has at most three further initials after the one that ends the span ("J. R. R. Tolkien"
// has two); the walk takes no more.
inline constexpr size_t kMaxFurtherInitials = 3;

// The new end of the person span [start, end) of `page_text` when the span has two or more words,
// its last word is one ASCII capital with or without a period, and the text after it goes on,
// after spaces or tabs only (a line break ends it), with up to kMaxFurtherInitials initials, each
// taken with its period, or a surname token (is_surname_completion_token), taken without trailing
// , . : ; characters; after the surname or the last initial allowed the walk ends. Nothing when
// the end does not move or the span is empty, reversed, past the text or not on character
// boundaries. A pattern limit hit is returned as the error.
[[nodiscard]] std::expected<std::optional<size_t>, types::PatternError> complete_trailing_initial(
    std::string_view page_text, size_t start, size_t end);

// True when `token` may be the surname that completes such a name: a capital first, two or more
// characters, letters joined only by single apostrophes (U+0027, U+2019) or hyphens, and not a
// form-label word, a NON_NAME_SET word, a business-function word, a street or unit word
// (STREET_SUFFIX_TOKEN_RE), a US state name or a bare credential. A pattern limit hit is returned
// as the error.
[[nodiscard]] std::expected<bool, types::PatternError> is_surname_completion_token(
    std::string_view token);

}  // namespace velmora::core::person_initial_completion
