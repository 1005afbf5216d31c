// The identity-number and birth-date steps of the labeled-value pass: employer identification
// numbers, social-security numbers after their label, with a letter suffix or masked, numbers
// after an ITIN label, masked numbers that show their last four digits, driver's licence numbers
// and dates of birth. Each function is one step; it scans the whole text, appends its findings to
// the caller's list in match order and never drops or changes an entry already there. The order of
// the steps, and choosing among overlapping findings, are left to the driver and the rule engine.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::labeled {

// The (start, end) byte spans that the masked-SSN step reported during one run of the driver, so
// that the last-four step does not report the same value again. The driver owns it for one run.
using MaskedSpans = std::vector<std::pair<size_t, size_t>>;

// Every function below returns the first pattern-limit error instead of a partial "no match"; the
// findings of the failing step are then not appended (those already in `out` stay).

// EIN 0.85: the "NN-NNNNNNN" value after "EIN", "Employer's identification number" (also with
// "(EIN)" after it), "Federal (Tax) ID (No.)" or "Payer's/Recipient's TIN"; nine undashed digits
// when the caption is a word of its own and the digits open with an issued EIN prefix.
[[nodiscard]] std::expected<void, types::PatternError> append_ein_labels(
    std::string_view text, std::vector<Detection>& out);

// US_SSN 0.95: the "NNN-NN-NNNN" or nine-digit value after "SSN", "Social Security (Number)" or
// "TIN (SSN)", with "#" or "No." allowed after the caption, when its area, group and serial can be
// issued; an ITIN-shaped value there is US_ITIN 0.95, any other value nothing.
[[nodiscard]] std::expected<void, types::PatternError> append_ssn_labels(
    std::string_view text, std::vector<Detection>& out);

// US_SSN 0.95: the four digits after a caption that announces an SSN's last four ("SSN (last 4):",
// "Last 4 of SSN"), unless they are "0000".
[[nodiscard]] std::expected<void, types::PatternError> append_ssn_last_four_labels(
    std::string_view text, std::vector<Detection>& out);

// The "NNN-NN-NNNN" or nine-digit value after "ITIN" or "Individual Taxpayer Identification
// (Number)": US_ITIN 0.95 when its digits are ITIN-shaped, else US_SSN 0.95 when it is written
// with hyphens, else nothing.
[[nodiscard]] std::expected<void, types::PatternError> append_itin_labels(
    std::string_view text, std::vector<Detection>& out);

// US_SSN 0.95: a whole "NNN-NN-NNNN" with one or two capital letters or a capital and a digit
// glued to it ("123-45-6789A").
[[nodiscard]] std::expected<void, types::PatternError> append_suffixed_ssns(
    std::string_view text, std::vector<Detection>& out);

// US_SSN 0.95: "XXX-XX-1234" and the like (three and two mask characters, then four digits).
// Each reported span is also added to `masked`.
[[nodiscard]] std::expected<void, types::PatternError> append_masked_ssns(
    std::string_view text, std::vector<Detection>& out, MaskedSpans& masked);

// US_SSN 0.95: a run of 4 to 9 mask positions, split by dashes or followed by one, then four
// digits with an optional capital suffix ("XXXXX-1234", "***-**-1234"); spans in `masked` are
// not reported again.
[[nodiscard]] std::expected<void, types::PatternError> append_masked_last_four(
    std::string_view text, const MaskedSpans& masked, std::vector<Detection>& out);

// US_DRIVER_LICENSE 0.8: a value with at least one digit after "Driver's License (No.) (is)",
// "Driver Lic.", "License number", an upper-case "DL" or a "dl" before a colon.
[[nodiscard]] std::expected<void, types::PatternError> append_driver_license_labels(
    std::string_view text, std::vector<Detection>& out);

// DATE_OF_BIRTH 0.85: the date alone after "Date of Birth", "DOB", "Birth date", "Birthday" or
// "Born (on|in)", with an optional format hint ("(MM/DD/YYYY)"), in numeric, year-first,
// eight-digit or month-name forms; a numeric date must be a day of the calendar.
[[nodiscard]] std::expected<void, types::PatternError> append_birth_dates(
    std::string_view text, std::vector<Detection>& out);

}  // namespace velmora::core::labeled
