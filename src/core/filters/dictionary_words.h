// Ordinary English words: the lower-case entries of an English word list (generated into
// data/dictionary_words.inc by scripts/gen-dictionary-words). The person-name rules use it to
// tell a capitalised caption or sentence word ("Certification", "Otherwise", "Exempt") from a
// name the lists lack ("Flores", "Okonkwo"): the list spells proper nouns with a capital, so they
// are not in the set.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::core::dictionary_words {

// `word` without the punctuation around it that is no part of a word: leading "(", "[" and
// straight or curly quotes, trailing ",", ".", ":", ";", ")", "!", "?", "]" and quotes, then a
// possessive "'s" / "’s".
[[nodiscard]] std::string_view strip_word_punct(std::string_view word);

// True when `word`, with trailing ",", ".", ":", ";", ")" and a possessive "'s" / "’s" removed
// and leading "(" and quotes removed, ASCII lower-cased, is a lower-case entry of the word list.
// A word with a character outside ASCII letters (after that trimming) is never one, but for the
// apostrophe of a contraction ("doesn't", "doesn’t"). The set is
// built on first use and read-only afterwards; any thread may call.
[[nodiscard]] bool is_lowercase_dictionary_word(std::string_view word);

// Whether `text` reads as English: of its lower-case words of three or more letters (a word with
// a letter outside ASCII counts as one that is not English), at least kMinEnglishShare are words
// of the list. A text with fewer than kMinWordsToJudge such words reads as English (there is
// nothing to tell otherwise). The person-name model's scores are measured on English; on a page
// in another language ("Bemerkung", "Satz", "Escriba") they say little.
inline constexpr double kMinEnglishShare = 0.3;
inline constexpr size_t kMinWordsToJudge = 20;
[[nodiscard]] bool reads_as_english(std::string_view text);
// The same judgement, or nothing when `text` holds fewer than kMinWordsToJudge such words.
[[nodiscard]] std::optional<bool> judged_english(std::string_view text);

}  // namespace velmora::core::dictionary_words
