/*
 * Checks that find_labeled_values returns the findings of its label steps joined in one fixed
 * order. The main test runs the steps by hand on a made-up statement page and compares its list
 * with the one from the pass. The steps append to a shared vector, and two of them also share a
 * MaskedSpans object, so the sequence of calls shapes the result. The other tests cover empty
 * text, several findings on one span, and text that ends the pass with an error.
 */
#include "core/labeled/labeled.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/account_postal_labels.h"
#include "core/labeled/account_sweep.h"
#include "core/labeled/address_sweep.h"
#include "core/labeled/holder_name_lines.h"
#include "core/labeled/identity.h"
#include "core/labeled/identity_labels.h"
#include "core/labeled/reference_labels.h"

namespace velmora::core::labeled {
namespace {

using Finding = std::tuple<std::string, std::string, size_t, size_t, double>;

// Tuples let gtest compare type, text, span and score in one step. The score is compared exactly,
// with no tolerance, so both lists must get it from the same computation.
std::vector<Finding> findings_of(const std::vector<Detection>& list) {
  std::vector<Finding> out;
  for (const Detection& d : list) out.emplace_back(d.entity_type, d.text, d.start, d.end, d.score);
  return out;
}

// A statement page on which most label steps find something, several of them the same value.
constexpr std::string_view kStatementText =
    "ACME BANK N.A.\n"
    "JOHN A SMITH   Account: XXXX-1234\n"
    "123 Main St\n"
    "Springfield, IL 62701\n"
    "SSN: 123-45-6789   ITIN: 912-70-1234\n"
    "Date of Birth: 01/02/1980\n"
    "Memo: Invoice No. 1234-5678\n"
    "Policy Number: ABC1234567\n"
    "Case No: 12345 01/15/2024\n"
    "Routing Number: 021000021\n"
    "Medicare Number: 1EG4-TE5-MK72\n"
    "P.O. Box 4521\n";

TEST(FindLabeledValues, EmptyTextFindsNothing) {
  auto found = find_labeled_values("");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());
}

// The pass is its steps' findings, step after step, each step's in match order, with nothing
// sorted or merged away.
TEST(FindLabeledValues, FindingsComeInStepOrder) {
  const std::string_view text = kStatementText;
  std::vector<Detection> expected;
  MaskedSpans masked;
  // ASSERT_TRUE returns from this lambda only, not from the test: a step that fails marks the test
  // as failed, but the steps after it still run.
  const auto ok = [](const std::expected<void, types::PatternError>& r) {
    ASSERT_TRUE(r.has_value()) << r.error().message();
  };
  // Each call appends to expected, so the order of these lines is the order under test. A step
  // added to the pass, moved or removed needs the same change here.
  ok(account::sweep_account_labels(text, expected));
  ok(append_policy_member_numbers(text, expected));
  ok(append_loan_account_numbers(text, expected));
  ok(append_medicare_beneficiary_ids(text, expected));
  ok(account_postal_labels::append_company_split_numbers(text, expected));
  ok(account_postal_labels::append_wrapped_emails(text, expected));
  ok(account_postal_labels::append_labeled_zip_codes(text, expected));
  ok(account_postal_labels::append_po_boxes(text, expected));
  ok(account_postal_labels::append_state_zip_codes(text, expected));
  ok(account_postal_labels::append_state_zip_lines(text, expected));
  ok(account_postal_labels::append_routing_numbers(text, expected));
  ok(append_ein_labels(text, expected));
  ok(append_ssn_labels(text, expected));
  ok(append_itin_labels(text, expected));
  ok(append_suffixed_ssns(text, expected));
  // masked starts empty and goes to this step first, so whatever the next step reads from it has
  // to come from this call.
  ok(append_masked_ssns(text, expected, masked));
  ok(append_masked_last_four(text, masked, expected));
  ok(append_driver_license_labels(text, expected));
  ok(address::sweep_address_lines(text, expected));
  ok(append_legal_reference_numbers(text, expected));
  ok(append_customer_numbers(text, expected));
  ok(append_birth_dates(text, expected));
  ok(append_patient_ids(text, expected));
  ok(append_employee_ids(text, expected));
  ok(append_account_invoice_numbers(text, expected));
  ok(append_loan_numbers(text, expected));
  ok(append_access_numbers(text, expected));
  ok(append_meter_numbers(text, expected));
  ok(append_accession_numbers(text, expected));
  ok(holder_name_lines::append_holder_name_lines(text, expected));
  ok(identity::sweep_rule_ids(text, expected));

  auto found = find_labeled_values(text);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(findings_of(*found), findings_of(expected));
  // Two empty lists would also compare equal; the lower bound keeps the comparison above from
  // passing on a page where the steps find next to nothing.
  EXPECT_GE(found->size(), 8u);
}

// Two steps report the masked account number: the account-label sweep (the first step) and the
// masked-last-four step, which the account caption makes a bank account too. Both stay, the
// sweep's first.
TEST(FindLabeledValues, OverlappingStepsKeepBothFindingsInStepOrder) {
  constexpr std::string_view text = "JOHN A SMITH   Account: XXXX-1234\n";
  auto found = find_labeled_values(text);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  const size_t value_at = text.find("XXXX-1234");
  std::vector<std::string> types_at_value;
  for (const Detection& d : *found) {
    // Ends are exclusive: the value starts at byte 24 and is nine bytes long, so its span is [24,
    // 33).
    if (d.start == value_at && d.end == value_at + 9) types_at_value.push_back(d.entity_type);
  }
  // Three or more entries with the same span and the same type show that repeats are not merged.
  ASSERT_GE(types_at_value.size(), 3u);
  for (const std::string& type : types_at_value) EXPECT_EQ(type, "BANK_ACCOUNT");
  // Type and span are the same for these findings, so the score of 0.95 is what picks out the
  // masked-last-four one; a new score in that step must be carried over here.
  const auto masked_step = std::find_if(found->begin(), found->end(), [&](const Detection& d) {
    return d.start == value_at && d.score == 0.95;
  });
  EXPECT_NE(masked_step, found->end());
}

// Text the patterns cannot read ends the pass with the error: a page read in part would be
// redacted in part.
TEST(FindLabeledValues, PatternErrorEndsThePass) {
  // The bytes 0xFF and 0xFE never occur in UTF-8. Readable values stand on both sides of them, yet
  // the result must be the error and not a partial list.
  const std::string text = std::string("SSN: 123-45-6789\n") + "\xff\xfe" + " Account: 12345678\n";
  auto found = find_labeled_values(text);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind, types::PatternError::Kind::kFailed);
}

}  // namespace
}  // namespace velmora::core::labeled
