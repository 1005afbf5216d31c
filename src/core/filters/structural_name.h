// Whether a text has the written shape of a person's name: two to four capitalised words of
// letters, with an initial ("J. Smith") or at least two words of four or more letters, and no
// statement or form word among them. Whether the words are known names is left to the callers.
#pragma once

#include <string_view>

namespace velmora::core::structural_name {

// True when `text`, cut at White_Space, has 2 to 4 words, is not made wholly of laboratory
// captions ("ACCESSION SPECIMEN"), and every word, less its trailing , . : ; characters, begins
// with an upper-case letter, is letters joined by apostrophes and hyphens once its periods are
// dropped (names::is_compound_alpha), and holds no NON_NAME_SET word outside LAB_LABEL_SET between
// its apostrophes and hyphens; and at least one word is an initial (one letter, or two ending in
// a period as written: "J.", "Jr.") or at least two words have more than three characters. "AB CD"
// and "TOTAL John" are not name-shaped. Never fails.
[[nodiscard]] bool looks_structurally_like_name(std::string_view text);

}  // namespace velmora::core::structural_name
