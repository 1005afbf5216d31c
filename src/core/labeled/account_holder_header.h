// Holders' names in the headers of statements, bills and letters: the name printed beside or
// around an account-number line ("JOHN A SMITH   Account: XXXX-1234"), or after a person caption
// ("Attn: Jane Doe"). Both finders hand each candidate to emit_from_candidate, which decides
// whether it is a person's name and cuts it down to the name. The rule engine calls both finders
// on the page text; choosing among overlapping findings is left to it.
//
// A pattern limit hit is returned as the error, never taken for "no name"; the caller refuses the
// page.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::account_holder_header {

// For each line with an account caption and a value of at least five digit or mask characters
// (one of them a digit): PERSON 0.85 for a name before the caption on the same line, on the next
// line (and the line after that when the next line ends in "AND" or "&": a joint account's second
// holder), and on the line before. A span already in the list is not reported again.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_account_holder_headers(std::string_view text);

// For each line with a person caption (attention, patient, insured, account holder, policy or card
// holder, beneficiary, subscriber, advisers and account officers): PERSON 0.85 for a name after the
// caption on its line, or, when nothing follows the caption there, for a name on the next line.
[[nodiscard]] std::expected<std::vector<labeled::Detection>, types::PatternError>
find_person_label_headers(std::string_view text);

// Appends PERSON 0.85 for the name in `candidate` (a part of the page text starting at byte
// `base`) and gives true, or gives false and appends nothing. A name is 2 to 4 capitalised words
// of letters (periods dropped) after the last "ACCT"/"ACCOUNT" word and any department words,
// without registration words at its end ("TTEE", "JTWROS", "AND"), with no street or unit word, at
// least one word outside NON_NAME_SET and one longer than two characters; a candidate with a
// digit, ":" or "#", or a lower-case word of four letters or more, is none. The text is cut before
// " - " or " – ". A detection in `out` with the same span keeps the name from being reported twice.
[[nodiscard]] std::expected<bool, types::PatternError> emit_from_candidate(
    std::string_view candidate, size_t base, std::vector<labeled::Detection>& out);

}  // namespace velmora::core::account_holder_header
