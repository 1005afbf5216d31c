// The labeled-value steps that read bank numbers split after a company name, e-mail addresses
// wrapped at a hyphen, postal fragments (a ZIP code after an address caption or a state code,
// post-office boxes, a state line over a ZIP line) and routing numbers. Each function is one step
// of the labeled-value pass and appends to the pass's list in match order; the order of the steps,
// the other account captions and whole address lines are left to the driver and its sweeps.
//
// Every function returns the first pattern limit hit as its error: a search that did not finish is
// never taken for "nothing found". On an error the step appends nothing; entries already in `out`
// stay as they are.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::account_postal_labels {

// "Acme LLC 1234-5678" (LLC, Inc, Corp or Company, then 3-8 digits, a hyphen and 3-8 digits, the
// second part perhaps on the next line): three BANK_ACCOUNT 0.75 per match, in this order: the
// first part, the second part, and the joined "first-second" whose span runs from the first part's
// start to the second part's end (so its text differs from the span's when blanks or a line break
// follow the hyphen).
[[nodiscard]] std::expected<void, types::PatternError> append_company_split_numbers(
    std::string_view text, std::vector<labeled::Detection>& out);

// An e-mail address broken after a hyphen at a line end, the at sign before the break: two
// EMAIL_ADDRESS 0.9 per match, the part up to and including the hyphen, then the rest on the next
// line, each with its own span. The halves are not joined.
[[nodiscard]] std::expected<void, types::PatternError> append_wrapped_emails(
    std::string_view text, std::vector<labeled::Detection>& out);

// A ZIP or ZIP+4 code after "address", "city", "state", "zip" or ", XX" (any case), perhaps on
// the next line: US_ADDRESS 0.7 for the code.
[[nodiscard]] std::expected<void, types::PatternError> append_labeled_zip_codes(
    std::string_view text, std::vector<labeled::Detection>& out);

// "P.O. Box 1234", "PO Box #55", "Post Office Box 12", "PMB 7": US_ADDRESS 0.8 for the caption
// words with the box number.
[[nodiscard]] std::expected<void, types::PatternError> append_po_boxes(
    std::string_view text, std::vector<labeled::Detection>& out);

// "RR 2 Box 45", "Rural Route 3, Box 12", "RFD 1 Box 7", "HC 64 Box 120": US_ADDRESS 0.8 for the
// route and box, with ", City, ST 12345" when it follows on the line.
[[nodiscard]] std::expected<void, types::PatternError> append_rural_routes(
    std::string_view text, std::vector<labeled::Detection>& out);

// A ZIP or ZIP+4 code after a comma and two capitals (", IL 62701"; case-sensitive): US_ADDRESS
// 0.75 for the code.
[[nodiscard]] std::expected<void, types::PatternError> append_state_zip_codes(
    std::string_view text, std::vector<labeled::Detection>& out);

// A postal state code alone on its line over a ZIP line, with an optional capitalised line of up
// to four words above ("Springfield\nIL\n62701"; case-sensitive): US_ADDRESS 0.75 for the whole
// run of lines.
[[nodiscard]] std::expected<void, types::PatternError> append_state_zip_lines(
    std::string_view text, std::vector<labeled::Detection>& out);

// Nine digits, the first eight each perhaps followed by one blank, tab or hyphen, after
// "routing[/transit] [number|no.|#] [is]", "RTN" or "ABA[/routing] [number|no.|#]": ROUTING_NUMBER
// 0.85 with the captured text as printed (separators included), when the digits pass the ABA
// check digit (micr_account::aba_routing_valid).
[[nodiscard]] std::expected<void, types::PatternError> append_routing_numbers(
    std::string_view text, std::vector<labeled::Detection>& out);

}  // namespace velmora::core::account_postal_labels
