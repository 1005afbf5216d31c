// Name words in list form: the folding that turns a written name word into the upper-case ASCII
// spelling the name lists hold, and the test for words made of letters only. Looking folded words
// up is left to name_db.h; cutting compound words into tokens to name_db_tokens.h.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core::names {

// `word` decomposed canonically (NFD), reduced to the ASCII letters A-Z and a-z, upper-cased:
// accents come off ("José" -> "JOSE"), apostrophes and hyphens join their sides ("O'Brien" ->
// "OBRIEN"), and digits, punctuation, spaces and letters without an ASCII decomposition ("ß", "Ø",
// CJK) are dropped, so a word with no such letters folds to "". Ill-formed UTF-8 reads as U+FFFD,
// which folds away. Never fails.
[[nodiscard]] std::string ascii_fold_token(std::string_view word);

// True when `word` is not empty, its first and last characters are Alphabetic, and every character
// is Alphabetic or one of the joiners apostrophe U+0027, hyphen-minus U+002D, U+2018 and U+2019.
[[nodiscard]] bool is_compound_alpha(std::string_view word);

}  // namespace velmora::core::names
