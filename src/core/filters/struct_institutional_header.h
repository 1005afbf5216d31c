// Whether a text, or a person candidate with the words around it on the page, names a known bank,
// broker, insurer or card network, alone or followed by corporate words ("Wells Fargo Bank N.A.").
// The lists are in institution_name_lists.h; what a match vetoes is left to the callers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/filters/name_db.h"

namespace velmora::core::struct_institutional_header {

// `text` in the form every comparison of this module uses: "&" read as " and ", a possessive "'s"
// at a word's end dropped (U+0027, U+2018 or U+2019 before s or S), other apostrophes and periods
// dropped, letters and digits (Unicode Alphabetic and Numeric) lower-cased in full, every other
// character a word break; words joined by single spaces, none at either end. "J.P. Morgan's" gives
// "jp morgan", "E*TRADE" gives "e trade", ".,-" gives "". Owned; never fails.
[[nodiscard]] std::string normalize_institution_text(std::string_view text);

// True when `text` normalises to a card-network name, to a known institution, or to a known
// institution followed by corporate words only or by one card-network name. A known name followed
// by any other word ("Wells Fargo Springfield") is not an institution. Never fails.
[[nodiscard]] bool is_institution_name(std::string_view text);

// True when some run of page words around the candidate span [start, end) names an institution:
// from up to three words before the first word the span touches to up to three words after the
// last (words are runs without white space; line breaks are white space). A span that is empty,
// reversed, past the text, not on character boundaries or over white space only gives false.
[[nodiscard]] bool is_institution_name_in_context(std::string_view page_text, size_t start,
                                                  size_t end);

// The lists in normal form, built on first use and read-only afterwards (returned borrowed, valid
// for the rest of the process): the known institutions in list order (a spelling that normalises
// onto another stays as a second entry), the card networks, and the corporate suffix words.
[[nodiscard]] const std::vector<std::string>& known_institution_names();
[[nodiscard]] const std::vector<std::string>& card_network_names();
[[nodiscard]] const NameSet& corporate_suffix_set();

}  // namespace velmora::core::struct_institutional_header
