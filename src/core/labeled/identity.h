// The identity-number caption sweep, the last step of the labeled-value pass: document, case and
// registration numbers printed after their captions (court case and docket numbers, bar and NPI
// numbers, barcodes and accessions, health-card and visit numbers, control, PTIN, state-ID, crash,
// citation, badge and officer numbers), then a second set of caption rules (account tails,
// lettered accounts, reference numbers, SEVIS and passport numbers, vouchers, leading-zero numbers
// inside an address block, DL/ID numbers), then the ID-family sweep (family.h). Every pattern runs
// under the pattern layer's limits; a limit hit is returned, never taken for "no match".
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::identity {

// True when `value` holds at least `min_digits` ASCII digits and, as a whole, is not a bare numeric
// date ("01-02-2023", "2023.1.2"; Unicode digits count for the date shape). The error is the date
// pattern's limit hit.
[[nodiscard]] std::expected<bool, types::PatternError> doc_number_ok(std::string_view value,
                                                                     size_t min_digits);

// Appends to `out` what the caption rules, then sweep_phase2_ids, find in `text`, in the order the
// rules find them, leaving out every detection whose exact span a detection already in `out` has
// (an overlapping span stays; two new detections with one span both stay). Nothing in `out` is
// changed or reordered. Reports:
//   LABELED_ID 0.85: case/docket/civil-action/cause/index numbers (four digits or more, no bare
//     date); state bar numbers and SBN; "(P12345)"; ten-digit NPI numbers; barcodes and accession
//     IDs (six digits, or eight capitals after an accession caption); health-card, HCN, OHIP,
//     visit, encounter and admission numbers (seven digits or more, span trimmed); control (not
//     after "OMB"), PTIN, state and employer's state ID, crash, citation, badge and officer
//     numbers (four bytes, three digits, no bare date).
//   LABELED_ID 0.9: federal court case numbers ("2:21-cv-01234-ABC").
//   and everything sweep_phase2_ids reports.
// On a pattern error `out` is left as it was.
[[nodiscard]] std::expected<void, types::PatternError> sweep_rule_ids(
    std::string_view text, std::vector<labeled::Detection>& out);

// Appends to `working` the second set of caption rules' findings, then family::sweep's. Reports:
//   LABELED_ID 0.85: four-digit account tails after an account caption or "last 4 (digits of …)"
//     (not glued to other digits or letters, not one repeated digit); lettered account numbers
//     (one to three capitals, six digits or more); reference, transaction, inquiry, report, file,
//     confirmation, tracking and statement numbers (five digits, no phone number or date, no
//     placeholder digits, not after a regulator prefix SEC, CIK, FINRA, CRD or NFA); passport
//     numbers (five digits or more, at most three other bytes, no placeholder); voucher, advice
//     and check numbers (six to fourteen digits, no placeholder).
//   LABELED_ID 0.9: SEVIS numbers ("N" and ten digits).
//   LABELED_ID 0.8: a leading-zero number of 10 to 14 digits alone on its line, with three
//     distinct non-zero digits, no product-code word on its line or the line above, and a
//     city-state-ZIP or post-office-box line within the five lines below or a city-state-ZIP line
//     within the three above.
//   US_DRIVER_LICENSE 0.8: numbers after "DL/ID" or "OLN/ID" (four digits, no bare date).
// On a pattern error the detections appended before it stay in `working`.
[[nodiscard]] std::expected<void, types::PatternError> sweep_phase2_ids(
    std::string_view text, std::vector<labeled::Detection>& working);

}  // namespace velmora::core::identity
