// Whether a word the named-entity model took for a person is the first word of an organisation's
// name ("Mercy General Hospital", "Baker Savings Bank"). The phrase is read here; whether it names
// an organisation is the organisation-name line test of the address-ownership filter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core::org_continuation {

// True when the word before byte `pos` on its line (trailing white space skipped, stripped of
// non-alphanumeric characters at both ends, ASCII lower-cased) is a linking word (kLinkingWords):
// the candidate at `pos` stands inside running text. False for a position past the text or inside
// a character.
[[nodiscard]] bool mid_sentence(std::string_view text, size_t pos);

// The phrase that the candidate [start, end) of `text` would head: the trimmed candidate (one word)
// and up to five words after it, with kOrgAbbreviations spelled out ("Smith Memorial hospital").
// The words come from the rest of the candidate's line, which must follow it after exactly one
// space, or, when that rest is blank, from the next line, which must start with a capital and
// follow a candidate in the middle of a sentence. Nothing when there is no such phrase of at least
// two further words, when the phrase is a head word with "of" ("Smith Department of Labor"), or for
// an invalid span. Never fails.
[[nodiscard]] std::optional<std::string> continuation_phrase(std::string_view text, size_t start,
                                                             size_t end);

// True when the candidate [start, end) of `text` is the first word of an organisation's name: its
// continuation_phrase is an organisation-name line that names no people-named practice ("Mercy
// General Hospital", not "Smith & Jones Law Offices"). False when there is no phrase. Never fails.
[[nodiscard]] bool person_word_continues_into_org(std::string_view text, size_t start, size_t end);

}  // namespace velmora::core::org_continuation
