// The reference-number steps of the labeled-value pass: policy, member, claim and group numbers,
// Medicare numbers and beneficiary identifiers, loan and mortgage numbers, case and docket numbers,
// customer and confirmation numbers, patient and employee identifiers, combined account and invoice
// numbers, access, meter and accession numbers. Each function is one step; it scans the whole
// text, appends its findings (LABELED_ID, or MEDICAL_ID for Medicare values) to the caller's list
// in match order and never drops or changes an entry already there. The order of the steps, and
// choosing among overlapping findings, are left to the driver and the rule engine.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/labeled/detection.h"
#include "types/pattern.h"

namespace velmora::core::labeled {

// Every function below returns the first pattern-limit error instead of a partial "no match"; the
// findings of the failing step are then not appended (those already in `out` stay). "Date-cut"
// means that a day or month of a date that follows the value on its line is cut off its end
// (filters::trim_trailing_date_head).

// 0.85, date-cut, at least 4 digits: the value after "Policy Number", "Member/Subscriber ID",
// "ID Number", "Claim/Group No." or "Medicare Number/ID"; MEDICAL_ID when the label is a Medicare
// one, else LABELED_ID.
[[nodiscard]] std::expected<void, types::PatternError> append_policy_member_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 4 digits: the value, starting with a digit, after "Loan/Mortgage
// Account (Number)", "Loan ID" or "Mortgage No.".
[[nodiscard]] std::expected<void, types::PatternError> append_loan_account_numbers(
    std::string_view text, std::vector<Detection>& out);

// MEDICAL_ID 0.9: a Medicare beneficiary identifier ("1EG4-TE5-MK72", hyphens optional) anywhere,
// without a label.
[[nodiscard]] std::expected<void, types::PatternError> append_medicare_beneficiary_ids(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.8, date-cut, 5 to 12 digits: the digit run after "Case", "Docket", "Claim",
// "File", "Matter", "Petition", "Order", "Reference", "Warrant", "Record" and other legal labels.
[[nodiscard]] std::expected<void, types::PatternError> append_legal_reference_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.8, date-cut, 5 to 12 digits: the digit run after "Customer", "Member", "Client",
// "Policy", "Subscriber" or "Confirmation" (with or without "No."/"Number"/"#").
[[nodiscard]] std::expected<void, types::PatternError> append_customer_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 1 digit: the value after "Patient ID/No./Record", "MRN",
// "Medical Record (No.)" or "Chart No.".
[[nodiscard]] std::expected<void, types::PatternError> append_patient_ids(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 3 digits: the value after "Employee/EE/Payroll/Staff/Contractor
// ID/No./#" and the like.
[[nodiscard]] std::expected<void, types::PatternError> append_employee_ids(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 4 digits: the value after "Invoice (No.)" only where the line before
// the label ends in an account word ("Account/Invoice No.", "Acct & Invoice #").
[[nodiscard]] std::expected<void, types::PatternError> append_account_invoice_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 6 digits: the value of 8 to 26 characters after "Loan Number/No./#".
[[nodiscard]] std::expected<void, types::PatternError> append_loan_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, date-cut, 5 to 12 digits: the digit run after "Access Number/Code/ID/#", not
// when six or more digits use fewer than three digit values, nor a toll-free dial-in number.
[[nodiscard]] std::expected<void, types::PatternError> append_access_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 5 digits: the value after "Meter (Number/No./#)".
[[nodiscard]] std::expected<void, types::PatternError> append_meter_numbers(
    std::string_view text, std::vector<Detection>& out);

// LABELED_ID 0.85, at least 4 digits: the value after "Accession/Specimen (Number/No./#/ID)".
[[nodiscard]] std::expected<void, types::PatternError> append_accession_numbers(
    std::string_view text, std::vector<Detection>& out);

}  // namespace velmora::core::labeled
