/*
 * Runs the detection steps for labelled reference numbers over short texts and checks what each
 * step appends: the type, the value's own text without its label, and a score. Three tests
 * tabulate steps by kind of label and a fourth covers invoice labels, which depend on the words
 * before them. Every row pairs a step with its text and goes through the shared case runner. The
 * last two tests hand the same texts to all twelve steps, first expecting success with nothing
 * appended, then expecting an error.
 */
#include "core/labeled/reference_labels.h"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::labeled {
namespace {

using ReferenceStep = test::DetectionStep;
using ReferenceCase = test::StepCase;

// Two steps can read the same Medicare number: the one led by a label scores it 0.85, while the
// one led by the number's shape scores it 0.9 and needs no label, as "card 1EG4TE5MK72 issued"
// shows. Shape alone is therefore held strictly: ten characters, an S in second place or
// lower-case letters give nothing.
TEST(ReferenceLabels, PolicyMemberAndMedicareNumbers) {
  // For the policy step three digits are too few (AB-123-CD), and five are enough in a Medicare
  // number (1, 4, 5, 7 and 2 in 1EG4TE5MK72). No row settles four.
  const ReferenceCase cases[] = {
      {"policy",
       append_policy_member_numbers,
       "Policy Number: ABC123456",
       {{"LABELED_ID", "ABC123456", 0.85}}},
      {"medicare number",
       append_policy_member_numbers,
       "Medicare Number: 1EG4-TE5-MK72",
       {{"MEDICAL_ID", "1EG4-TE5-MK72", 0.85}}},
      {"medicare id",
       append_policy_member_numbers,
       "MEDICARE ID 1EG4TE5MK72",
       {{"MEDICAL_ID", "1EG4TE5MK72", 0.85}}},
      {"member no digits", append_policy_member_numbers, "Member ID: ABCDEFGH", {}},
      {"group spaced",
       append_policy_member_numbers,
       "Group No: 1234 5678",
       {{"LABELED_ID", "1234 5678", 0.85}}},
      {"prefixed digits",
       append_policy_member_numbers,
       "Subscriber #: XZ 4455 6677",
       {{"LABELED_ID", "XZ 4455 6677", 0.85}}},
      // The date's month is cut off the value, and the shortened span's text is the value.
      {"date after",
       append_policy_member_numbers,
       "Claim # 55 1234 01/15/2024",
       {{"LABELED_ID", "55 1234", 0.85}}},
      {"three digits", append_policy_member_numbers, "Member ID: AB-123-CD", {}},
      {"mbi bare",
       append_medicare_beneficiary_ids,
       "card 1EG4TE5MK72 issued",
       {{"MEDICAL_ID", "1EG4TE5MK72", 0.9}}},
      {"mbi hyphens",
       append_medicare_beneficiary_ids,
       "Medicare Number: 1EG4-TE5-MK72",
       {{"MEDICAL_ID", "1EG4-TE5-MK72", 0.9}}},
      {"mbi short", append_medicare_beneficiary_ids, "1EG4TE5MK7", {}},
      {"mbi letter S", append_medicare_beneficiary_ids, "1SG4TE5MK72", {}},
      {"mbi lower case", append_medicare_beneficiary_ids, "1eg4te5mk72", {}},
      {"loan account",
       append_loan_account_numbers,
       "Loan Account Number: 0012-77881",
       {{"LABELED_ID", "0012-77881", 0.85}}},
      {"mortgage no",
       append_loan_account_numbers,
       "Mortgage No. 12-345",
       {{"LABELED_ID", "12-345", 0.85}}},
      {"loan letters first", append_loan_account_numbers, "Loan ID: AB123456", {}},
      // The loan-number step reads the first of these too, and not the second.
      {"loan number",
       append_loan_account_numbers,
       "Loan Number: 12-34567",
       {{"LABELED_ID", "12-34567", 0.85}}},
      {"short loan number",
       append_loan_account_numbers,
       "Loan Number: 12-345",
       {{"LABELED_ID", "12-345", 0.85}}},
  };
  test::run_step_cases(cases);
}

// Legal and customer numbers score 0.8, access numbers 0.85. A legal number needs more than four
// digits (1234 fails, 12345 passes) and thirteen are too many. Letters in the value rule out a
// bankruptcy case number and customer AB12345.
TEST(ReferenceLabels, ShortDigitRunsAfterLegalCustomerAndAccessLabels) {
  // The access rows pin two exclusions. Toll-free telephone numbers are dropped with or without a
  // leading 1, but 2 800 555 1234 stays because its eleven digits do not start with 1. Values
  // built from one or two different digits are dropped at six digits (111111, 121212), yet the
  // five-digit 11111 is kept.
  const ReferenceCase cases[] = {
      {"case date cut",
       append_legal_reference_numbers,
       "Case No: 12345 01/15/2024",
       {{"LABELED_ID", "12345", 0.8}}},
      {"case four digits", append_legal_reference_numbers, "Case 1234", {}},
      {"bankruptcy case", append_legal_reference_numbers, "Case No. 2:19-bk-12345", {}},
      {"docket",
       append_legal_reference_numbers,
       "Docket #: 2023-00417",
       {{"LABELED_ID", "2023-00417", 0.8}}},
      {"thirteen digits", append_legal_reference_numbers, "File 1234567890123", {}},
      {"proceeding",
       append_legal_reference_numbers,
       "Adv. Proc. No. 2023-00417",
       {{"LABELED_ID", "2023-00417", 0.8}}},
      // A revenue procedure is published guidance.
      {"revenue procedure", append_legal_reference_numbers, "See Rev. Proc. 2000-12.", {}},
      {"revenue procedure unspaced", append_legal_reference_numbers, "Rev.Proc. 2000-12", {}},
      {"customer",
       append_customer_numbers,
       "Customer No. 55 1234 9",
       {{"LABELED_ID", "55 1234 9", 0.8}}},
      {"confirmation",
       append_customer_numbers,
       "Confirmation: 8812345",
       {{"LABELED_ID", "8812345", 0.8}}},
      {"customer letters", append_customer_numbers, "Customer ID: AB12345", {}},
      {"access toll-free", append_access_numbers, "Access Code: 800-555-1234", {}},
      {"access toll-free with 1", append_access_numbers, "Access number 1 888 555 1234", {}},
      {"access local",
       append_access_numbers,
       "Access Code: 415-555-1234",
       {{"LABELED_ID", "415-555-1234", 0.85}}},
      {"access one digit value", append_access_numbers, "Access #: 111111", {}},
      {"access two digit values", append_access_numbers, "Access ID: 121212", {}},
      {"access five digits",
       append_access_numbers,
       "Access code: 12345",
       {{"LABELED_ID", "12345", 0.85}}},
      {"access five same digits",
       append_access_numbers,
       "Access code: 11111",
       {{"LABELED_ID", "11111", 0.85}}},
      {"access next line",
       append_access_numbers,
       "ACCESS NO.\r\n  987654",
       {{"LABELED_ID", "987654", 0.85}}},
      {"access eleven not 1",
       append_access_numbers,
       "Access code: 2 800 555 1234",
       {{"LABELED_ID", "2 800 555 1234", 0.85}}},
      {"access word", append_access_numbers, "Accessories 123456", {}},
  };
  test::run_step_cases(cases);
}

// The minimum differs by step, so a change to one must not be copied to the others. Employee
// numbers pass with three digits and fail with two; accession numbers pass with four (AB123C9) and
// fail with three; loan numbers fail with five and pass with seven; meter numbers fail with four.
// For patient numbers length matters as well: AB1 and AB-1 both hold one digit, but only the
// four-character value passes.
TEST(ReferenceLabels, IdentifierLabelsWithDigitMinimums) {
  const ReferenceCase cases[] = {
      {"patient id",
       append_patient_ids,
       "Patient ID: P0012345",
       {{"LABELED_ID", "P0012345", 0.85}}},
      {"mrn next line", append_patient_ids, "MRN\n  AB-1", {{"LABELED_ID", "AB-1", 0.85}}},
      {"mrn too short", append_patient_ids, "MRN: AB1", {}},
      {"mrn", append_patient_ids, "M.R.N.: 00A-19", {{"LABELED_ID", "00A-19", 0.85}}},
      {"chart letters", append_patient_ids, "Chart No: ABCDEF", {}},
      {"employee two digits", append_employee_ids, "Employee ID: AB12C", {}},
      {"employee three digits",
       append_employee_ids,
       "Employee ID: AB123",
       {{"LABELED_ID", "AB123", 0.85}}},
      {"ee number", append_employee_ids, "EE# 4471-22", {{"LABELED_ID", "4471-22", 0.85}}},
      {"loan number",
       append_loan_numbers,
       "Loan Number: 12-34567",
       {{"LABELED_ID", "12-34567", 0.85}}},
      {"loan number short", append_loan_numbers, "Loan Number: 12-345", {}},
      {"loan five digits", append_loan_numbers, "Loan # AB-12345", {}},
      {"meter",
       append_meter_numbers,
       "Meter Number: E-44120987",
       {{"LABELED_ID", "E-44120987", 0.85}}},
      {"meter four digits", append_meter_numbers, "Meter: ABC-1234", {}},
      {"accession",
       append_accession_numbers,
       "Accession #: S24-01234",
       {{"LABELED_ID", "S24-01234", 0.85}}},
      {"specimen id",
       append_accession_numbers,
       "Specimen ID\nAB123C9",
       {{"LABELED_ID", "AB123C9", 0.85}}},
      {"specimen three digits", append_accession_numbers, "Specimen: ABC123", {}},
  };
  test::run_step_cases(cases);
}

// An invoice label counts only after an account word on its own line, read in the last 24
// bytes before the label.
TEST(ReferenceLabels, InvoiceNumbersOnlyAfterAnAccountWord) {
  // The account word may be joined to the label by a slash, an ampersand, a bar or "and". In the
  // "too far back" row, Account takes seven of the 24 bytes, leaving room for 17 more; the run of
  // spaces is longer, so the tail starts inside the word and no account word is seen.
  const ReferenceCase cases[] = {
      {"line start", append_account_invoice_numbers, "Invoice No: INV-12345678", {}},
      {"after account slash",
       append_account_invoice_numbers,
       "Account/Invoice No: INV-12345678",
       {{"LABELED_ID", "INV-12345678", 0.85}}},
      {"acct ampersand",
       append_account_invoice_numbers,
       "Acct & Invoice # 7788-9900",
       {{"LABELED_ID", "7788-9900", 0.85}}},
      {"acct dot",
       append_account_invoice_numbers,
       "Your ACCT. | Invoice 55-66-77",
       {{"LABELED_ID", "55-66-77", 0.85}}},
      {"account and",
       append_account_invoice_numbers,
       "Account and invoice number: A1234B",
       {{"LABELED_ID", "A1234B", 0.85}}},
      {"next line account",
       append_account_invoice_numbers,
       "Account\nInvoice No: INV-12345678",
       {}},
      {"memo", append_account_invoice_numbers, "Memo: Invoice No. 1234-5678", {}},
      {"account too far back",
       append_account_invoice_numbers,
       "Account                    Invoice 1234-5678",
       {}},
      {"three digits", append_account_invoice_numbers, "Account/Invoice: INV-123", {}},
      // The tail is cut inside "é" and moved forward to the next character.
      {"cut in a character",
       append_account_invoice_numbers,
       "R\xC3\xA9sum\xC3\xA9 of customer account / Invoice 1234-5678",
       {{"LABELED_ID", "1234-5678", 0.85}}},
  };
  // In the row cut inside a character, Invoice starts at byte 31, so the tail would start at byte
  // 7, the second byte of the last "é". Moving forward to byte 8 leaves valid UTF-8 that still
  // holds "account", which starts at byte 21.
  test::run_step_cases(cases);
}

// Labels that other steps own leave these steps quiet.
TEST(ReferenceLabels, OtherCaptionsYieldNothing) {
  // This list is written by hand and repeated in the failure test below, so a new step is covered
  // by these two tests only once it is added to both.
  const ReferenceStep steps[] = {append_policy_member_numbers,
                                 append_loan_account_numbers,
                                 append_medicare_beneficiary_ids,
                                 append_legal_reference_numbers,
                                 append_customer_numbers,
                                 append_patient_ids,
                                 append_employee_ids,
                                 append_account_invoice_numbers,
                                 append_loan_numbers,
                                 append_access_numbers,
                                 append_meter_numbers,
                                 append_accession_numbers};
  // The control number has eight digits after "No.", enough for many of the steps, so only its
  // caption keeps it out. The empty text must count as success, not as a failure.
  for (const std::string_view text :
       {std::string_view("OMB Control No. 1545-0074"), std::string_view(""),
        std::string_view("Memo: Invoice No. 1234-5678")}) {
    for (const ReferenceStep& step : steps) {
      // Steps append to the list they are given, so a list shared between them would blame one
      // step for another's detection.
      std::vector<Detection> got;
      // Success is checked before emptiness because a step that failed could also leave the list
      // empty and pass for a quiet one.
      ASSERT_TRUE(step(text, got).has_value());
      EXPECT_TRUE(got.empty()) << text << " -> " << test::describe_detections(got);
    }
  }
}

// A pattern failure is the step's error, never an empty result; the list keeps what it held.
TEST(ReferenceLabels, PatternFailureIsTheError) {
  // The byte 0xFF occurs in no valid UTF-8 text. The policy number before it is one the policy
  // step accepts in the first table, so a step that hid the failure and returned what it had found
  // so far would be noticed.
  const std::string text = "Policy Number: ABC123456 \xFF";
  const ReferenceStep steps[] = {append_policy_member_numbers,
                                 append_loan_account_numbers,
                                 append_medicare_beneficiary_ids,
                                 append_legal_reference_numbers,
                                 append_customer_numbers,
                                 append_patient_ids,
                                 append_employee_ids,
                                 append_account_invoice_numbers,
                                 append_loan_numbers,
                                 append_access_numbers,
                                 append_meter_numbers,
                                 append_accession_numbers};
  test::expect_steps_fail_on(text, steps);
}

}  // namespace
}  // namespace velmora::core::labeled
