/*
 * Runs recognizers for captioned or masked identity numbers and birth dates over short texts and
 * checks the entity type, value and score of what they append. A table row pairs a step with a
 * text, and a shared helper runs the rows; a step takes the text and a detection list and returns
 * either success or a pattern error. The two masked-number steps also share a span list, which the
 * first fills and the second consults, so they have to run in that order. Later tests chain the
 * label steps as one run and feed invalid UTF-8 to check that failure is passed on.
 */
#include "core/labeled/identity_labels.h"

#include <expected>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "core/labeled/reference_labels.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::labeled {
namespace {

using IdentityStep = test::DetectionStep;
using IdentityCase = test::StepCase;

// The masked-SSN and last-four steps in the driver's order, sharing one masked-span list.
std::expected<void, types::PatternError> identity_masked_steps(std::string_view text,
                                                               std::vector<Detection>& out) {
  // A new list on each call, because the spans are offsets into this one text; carried over to
  // another text they could suppress a value that merely sits at the same place.
  MaskedSpans masked;
  // Has to come first: it fills the span list that the last-four step reads on the next line. If
  // it fails, its error is returned at once and the last-four step does not run.
  if (auto r = append_masked_ssns(text, out, masked); !r) return r;
  return append_masked_last_four(text, masked, out);
}

// Shows what the last-four step does by itself. In the pair above, a row's result may come from
// either step, so a row that is about this step's own rule, such as refusing the tail of an amount
// in "XXXXX-1234.56", has to use this function.
std::expected<void, types::PatternError> identity_last_four_only(std::string_view text,
                                                                 std::vector<Detection>& out) {
  // The braces build an empty span list, so nothing counts as already reported and no match is
  // skipped.
  return append_masked_last_four(text, {}, out);
}

// Each row calls a single step, so an empty expected list says only that this step finds nothing;
// another step may still read the same text. The caption does not settle the entity type, the
// digits do: 912-70-1234 is a US_ITIN even under "SSN:", 123-45-6789 is a US_SSN even under
// "ITIN:", and 912-70-0000 falls back to US_SSN because of its zero last four. Without hyphens
// 123456789 is not taken under "ITIN:" at all.
TEST(IdentityLabels, LabelStepsReportTheirValue) {
  // Many rows come in pairs that fix a boundary, so change them together. Dates must exist in the
  // calendar: 02/29/1960 is reported, 02/29/1961 is not. Eight digits without separators may be
  // read in three orders: 04121961 month first, 19610412 year first, and 25121961 day first, as
  // there is no month 25. 02301961 fits none of them, and a ninth digit rules the number out. The
  // reported value keeps the spelling of the text, as in "7 Sept. 1961".
  const IdentityCase cases[] = {
      {"ein", append_ein_labels, "EIN: 12-3456789", {{"EIN", "12-3456789", 0.85}}},
      {"ein payer tin", append_ein_labels, "PAYER'S TIN 98-7654321", {{"EIN", "98-7654321", 0.85}}},
      // Nine undashed digits after a caption of their own, with an issued prefix.
      {"ein without hyphen", append_ein_labels, "EIN 364421987", {{"EIN", "364421987", 0.85}}},
      {"ein unissued prefix", append_ein_labels, "EIN 073456789", {}},
      {"ein placeholder digits", append_ein_labels, "EIN 123456789", {}},
      {"ein inside a word", append_ein_labels, "Protein 364421987", {}},
      {"fein", append_ein_labels, "FEIN 364421987", {{"EIN", "364421987", 0.85}}},
      {"fein dashed", append_ein_labels, "protein 36-4421987", {{"EIN", "36-4421987", 0.85}}},
      {"ein federal id no",
       append_ein_labels,
       "Federal ID No. 36-4421987",
       {{"EIN", "36-4421987", 0.85}}},
      {"ein federal tax id",
       append_ein_labels,
       "Federal Tax ID: 36-4421987",
       {{"EIN", "36-4421987", 0.85}}},
      {"ein curly apostrophe",
       append_ein_labels,
       "PAYER\u2019S TIN 36-4421987",
       {{"EIN", "36-4421987", 0.85}}},
      {"ein abbreviation on the next line",
       append_ein_labels,
       "Employer identification number\n(EIN)\n36-4421987",
       {{"EIN", "36-4421987", 0.85}}},
      {"ein same line abbreviation",
       append_ein_labels,
       "Employer identification number (EIN) 36-4421987",
       {{"EIN", "36-4421987", 0.85}}},
      {"ssn hyphens", append_ssn_labels, "SSN: 123-45-6789", {{"US_SSN", "123-45-6789", 0.95}}},
      {"ssn nine digits", append_ssn_labels, "SSN 123456789", {{"US_SSN", "123456789", 0.95}}},
      {"ssn words",
       append_ssn_labels,
       "Social Security Number:\n078-05-1120",
       {{"US_SSN", "078-05-1120", 0.95}}},
      {"ssn spaced groups",
       append_ssn_labels,
       "SSN 123 45 6789",
       {{"US_SSN", "123 45 6789", 0.95}}},
      {"ssn spaced groups run on", append_ssn_labels, "SSN 123 45 67890", {}},
      {"ssn ten digits", append_ssn_labels, "SSN 1234567890", {}},
      {"ssn hash", append_ssn_labels, "SSN#: 529447391", {{"US_SSN", "529447391", 0.95}}},
      {"ssn no", append_ssn_labels, "SSN No. 529-44-7391", {{"US_SSN", "529-44-7391", 0.95}}},
      {"ssn area 000", append_ssn_labels, "SSN#: 000447391", {}},
      {"ssn area 666", append_ssn_labels, "SSN#: 666-44-7391", {}},
      {"ssn area 9xx", append_ssn_labels, "SSN#: 943447391", {}},
      {"ssn group 00", append_ssn_labels, "SSN 529-00-7391", {}},
      {"ssn serial 0000", append_ssn_labels, "SSN 529 44 0000", {}},
      {"itin in the ssn box",
       append_ssn_labels,
       "SSN: 912-70-1234",
       {{"US_ITIN", "912-70-1234", 0.95}}},
      {"ssn last four",
       append_ssn_last_four_labels,
       "SSN (last 4): 7391",
       {{"US_SSN", "7391", 0.95}}},
      {"ssn last four digits",
       append_ssn_last_four_labels,
       "Social Security Number - last four digits: 7391",
       {{"US_SSN", "7391", 0.95}}},
      {"last four of ssn",
       append_ssn_last_four_labels,
       "Last 4 of SSN 7391",
       {{"US_SSN", "7391", 0.95}}},
      {"ssn last four zeros", append_ssn_last_four_labels, "SSN (last 4): 0000", {}},
      {"ssn last four of a longer number", append_ssn_last_four_labels, "SSN (last 4): 73910", {}},
      {"ssn without last four", append_ssn_last_four_labels, "SSN: 7391", {}},
      {"ein is no ssn", append_ssn_labels, "EIN 123456789", {}},
      {"itin hyphens", append_itin_labels, "ITIN: 912-70-1234", {{"US_ITIN", "912-70-1234", 0.95}}},
      {"itin digits", append_itin_labels, "ITIN 912701234", {{"US_ITIN", "912701234", 0.95}}},
      {"itin words",
       append_itin_labels,
       "Individual Taxpayer Identification Number # 950-88-4321",
       {{"US_ITIN", "950-88-4321", 0.95}}},
      {"ssn under itin",
       append_itin_labels,
       "ITIN: 123-45-6789",
       {{"US_SSN", "123-45-6789", 0.95}}},
      {"zero last four",
       append_itin_labels,
       "ITIN: 912-70-0000",
       {{"US_SSN", "912-70-0000", 0.95}}},
      {"bare non-itin digits", append_itin_labels, "ITIN: 123456789", {}},
      {"itin inside a word", append_itin_labels, "SPLITIN 912-70-1234", {}},
      {"suffix letter", append_suffixed_ssns, "123-45-6789A", {{"US_SSN", "123-45-6789A", 0.95}}},
      {"suffix letter and digit",
       append_suffixed_ssns,
       "ref 123-45-6789B7 x",
       {{"US_SSN", "123-45-6789B7", 0.95}}},
      {"lower-case suffix", append_suffixed_ssns, "123-45-6789a", {}},
      {"no suffix", append_suffixed_ssns, "123-45-6789", {}},
      {"licence",
       append_driver_license_labels,
       "Driver's License No: D1234567",
       {{"US_DRIVER_LICENSE", "D1234567", 0.8}}},
      {"lic abbreviation",
       append_driver_license_labels,
       "DRIVER LIC. #: s530-4421-9977",
       {{"US_DRIVER_LICENSE", "s530-4421-9977", 0.8}}},
      {"dl no digit", append_driver_license_labels, "DL: ABCDEFG", {}},
      {"dl upper",
       append_driver_license_labels,
       "DL: D1234567",
       {{"US_DRIVER_LICENSE", "D1234567", 0.8}}},
      // A lower-case "dl" is the caption only before a colon.
      {"dl lower",
       append_driver_license_labels,
       "dl: D1234567",
       {{"US_DRIVER_LICENSE", "D1234567", 0.8}}},
      {"dl lower without colon", append_driver_license_labels, "the dl D1234567", {}},
      {"licence number",
       append_driver_license_labels,
       "License number D1234567",
       {{"US_DRIVER_LICENSE", "D1234567", 0.8}}},
      {"licence without number word", append_driver_license_labels, "License D1234567", {}},
      {"licence in a sentence",
       append_driver_license_labels,
       "My driver's license number is D1234567.",
       {{"US_DRIVER_LICENSE", "D1234567", 0.8}}},
      {"drivers licence",
       append_driver_license_labels,
       "Drivers License: K1234567",
       {{"US_DRIVER_LICENSE", "K1234567", 0.8}}},
      {"licence is a word", append_driver_license_labels, "Driver's license is required", {}},
      {"dob numeric",
       append_birth_dates,
       "DOB: 01/02/1990",
       {{"DATE_OF_BIRTH", "01/02/1990", 0.85}}},
      {"born on",
       append_birth_dates,
       "Born on March 3rd, 1985",
       {{"DATE_OF_BIRTH", "March 3rd, 1985", 0.85}}},
      {"next line",
       append_birth_dates,
       "Date of Birth\n1990-01-02",
       {{"DATE_OF_BIRTH", "1990-01-02", 0.85}}},
      {"day month",
       append_birth_dates,
       "D.O.B. 7 Sept. 1961",
       {{"DATE_OF_BIRTH", "7 Sept. 1961", 0.85}}},
      {"abbrev hyphens",
       append_birth_dates,
       "Birthdate: 04-jul-1976",
       {{"DATE_OF_BIRTH", "04-jul-1976", 0.85}}},
      {"spaced separators",
       append_birth_dates,
       "birth date 12 / 31 / 80",
       {{"DATE_OF_BIRTH", "12 / 31 / 80", 0.85}}},
      {"format hint",
       append_birth_dates,
       "Birth date (MM/DD/YYYY): 04/12/1961",
       {{"DATE_OF_BIRTH", "04/12/1961", 0.85}}},
      {"short format hint",
       append_birth_dates,
       "DOB (mm-dd-yy): 04-12-61",
       {{"DATE_OF_BIRTH", "04-12-61", 0.85}}},
      {"eight digits month first",
       append_birth_dates,
       "Date of birth: 04121961",
       {{"DATE_OF_BIRTH", "04121961", 0.85}}},
      {"eight digits year first",
       append_birth_dates,
       "DOB 19610412",
       {{"DATE_OF_BIRTH", "19610412", 0.85}}},
      {"eight digits day first",
       append_birth_dates,
       "DOB 25121961",
       {{"DATE_OF_BIRTH", "25121961", 0.85}}},
      {"leap day", append_birth_dates, "DOB: 02/29/1960", {{"DATE_OF_BIRTH", "02/29/1960", 0.85}}},
      {"no such leap day", append_birth_dates, "DOB: 02/29/1961", {}},
      {"no such month or day", append_birth_dates, "DOB: 13/45/1961", {}},
      {"eight digits no date", append_birth_dates, "Date of birth: 02301961", {}},
      {"eight digits year first no date", append_birth_dates, "DOB 19611332", {}},
      {"nine digits", append_birth_dates, "DOB 196104121", {}},
      {"no date", append_birth_dates, "Date of Birth: unknown", {}},
      {"not the label", append_birth_dates, "Stubborn 01/02/1990", {}},
  };
  test::run_step_cases(cases);
}

// Masked numbers through the masked-SSN step and then the last-four step, as the driver runs
// them: a value is reported once, by the first step that reads it.
TEST(IdentityLabels, MaskedNumbersAreReportedOnce) {
  // Three ellipsis characters of three bytes each, then "-1234", 14 bytes in all. The string is
  // named because the same bytes serve as input and as expected value: the mask is reported
  // exactly as written.
  const std::string ellipsis3 = "\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6-1234";
  // The counterpart with one ellipsis, which is too little of a mask: its row expects nothing,
  // while three ellipses are reported.
  const std::string ellipsis1 = "\xE2\x80\xA6-1234";
  // Four bullets, an en dash and the digits. The literal is split before "4321" because a hex
  // escape takes in every hex digit that follows, so \x93 joined to 4321 would be read as one
  // oversized escape.
  const std::string bullets =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\x93"
      "4321";
  // The same characters with a space on both sides of the en dash. No split is needed here, since
  // the space ends the escape.
  const std::string spaced_bullets =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 \xE2\x80\x93 4321";
  // Middle dots in the 3-2-4 grouping of an SSN. Each dot takes two bytes, so the value has 11
  // characters but 16 bytes.
  const std::string dot_ssn = "\xC2\xB7\xC2\xB7\xC2\xB7-\xC2\xB7\xC2\xB7-5555";
  // The length of the mask decides many rows: four to seven masked positions before the last four
  // digits are reported here, while ten or twelve are not. In "**-***-**-9876" the masked-SSN step
  // takes bytes 3 to 14 and the last-four step 0 to 14. These spans overlap but differ, so the
  // span list does not hold the second one back and both are expected.
  const IdentityCase cases[] = {
      {"masked ssn", identity_masked_steps, "SSN XXX-XX-1234", {{"US_SSN", "XXX-XX-1234", 0.95}}},
      {"masked ssn spaces",
       identity_masked_steps,
       "*** ** 6789",
       {{"US_SSN", "*** ** 6789", 0.95}}},
      {"middle dots", identity_masked_steps, dot_ssn, {{"US_SSN", dot_ssn, 0.95}}},
      {"five then dash", identity_masked_steps, "XXXXX-1234", {{"US_SSN", "XXXXX-1234", 0.95}}},
      // After an account or a card caption the masked number is the account's or the card's.
      {"after an account caption",
       identity_masked_steps,
       "Acct XXXXX-1234",
       {{"BANK_ACCOUNT", "XXXXX-1234", 0.95}}},
      {"after a card caption",
       identity_masked_steps,
       "Card ending in ****-4421",
       {{"CREDIT_CARD", "****-4421", 0.95}}},
      {"after another caption",
       identity_masked_steps,
       "Tax ID: ****-1234",
       {{"US_SSN", "****-1234", 0.95}}},
      {"space only", identity_masked_steps, "XXXX 1234", {}},
      {"glued", identity_masked_steps, "XXXX1234", {}},
      {"card groups", identity_masked_steps, "**** **** **** 1234", {}},
      {"dashed groups", identity_masked_steps, "****-****-****-1234", {}},  // 12 positions
      {"three groups", identity_masked_steps, "**-**-**-9876", {{"US_SSN", "**-**-**-9876", 0.95}}},
      // Both steps read this one, each from its own start.
      {"inner ssn",
       identity_masked_steps,
       "**-***-**-9876",
       {{"US_SSN", "***-**-9876", 0.95}, {"US_SSN", "**-***-**-9876", 0.95}}},
      {"letter suffix", identity_masked_steps, "XXXXX-1234AB", {{"US_SSN", "XXXXX-1234AB", 0.95}}},
      // The masked-SSN step takes the value; "-5" keeps the last-four step from taking it again.
      {"longer number", identity_masked_steps, "XXX-XX-1234-5", {{"US_SSN", "XXX-XX-1234", 0.95}}},
      {"amount", identity_last_four_only, "XXXXX-1234.56", {}},
      {"three ellipses", identity_masked_steps, ellipsis3, {{"US_SSN", ellipsis3, 0.95}}},
      {"one ellipsis", identity_masked_steps, ellipsis1, {}},
      {"en dash and bullets", identity_masked_steps, bullets, {{"US_SSN", bullets, 0.95}}},
      // A spaced separator needs a dash inside the mask.
      {"spaced en dash", identity_masked_steps, spaced_bullets, {}},
      {"run longer than the pattern", identity_masked_steps, "XXXXXXXXXX-1234", {}},
      {"ten masks glued", identity_masked_steps, "XXXXXXXXXX1234", {}},
      {"ten stars", identity_masked_steps, "**********-1234", {}},
      // An x that ends a word is the word's; what is left of the mask is too short.
      {"word x", identity_masked_steps, "Boxxxx-1234", {}},
      {"word x then mask", identity_masked_steps, "Boxx-XXXX-1234", {}},
      {"after digits", identity_masked_steps, "12****-1234", {}},
      {"after a dash", identity_masked_steps, "A-XXXX-1234", {}},
  };
  test::run_step_cases(cases);
}

// The last-four step alone still finds a masked SSN's span; only the masked-span list keeps it
// from reporting it a second time.
TEST(IdentityLabels, LastFourSkipsOnlyTheSpansTheMaskedStepReported) {
  // Two values of the same shape, so that one can be held back while the other still shows that
  // the step is working.
  const std::string_view text = "XXX-XX-1234 and XXX-XX-9876";
  std::vector<Detection> alone;
  // The baseline: with an empty span list the step reports both values, although the masked-SSN
  // step would take them too.
  ASSERT_TRUE(append_masked_last_four(text, {}, alone).has_value());
  // An assertion that stops the test, because the second entry is read by index at the end.
  ASSERT_EQ(alone.size(), 2u) << test::describe_detections(alone);

  std::vector<Detection> got;
  MaskedSpans masked;
  ASSERT_TRUE(append_masked_ssns(text, got, masked).has_value());
  // Spans are byte offsets with the end excluded. The first value is 11 bytes long, " and " takes
  // 5 more, so the second starts at 16 and ends at 27, the length of the text.
  EXPECT_EQ(masked, (MaskedSpans{{0, 11}, {16, 27}}));
  // Passes on only the first span, {0, 11}, instead of the whole list. The value at 16 is
  // therefore unknown to the step and must be reported again, which shows that the skip goes by
  // span and not by shape or type.
  ASSERT_TRUE(append_masked_last_four(text, MaskedSpans{masked.front()}, got).has_value());
  // Two detections from the masked-SSN step plus one from the last-four step. Four would mean that
  // the listed span was not skipped, two that the unlisted one was dropped.
  ASSERT_EQ(got.size(), 3u) << test::describe_detections(got);
  // Compares whole detections: holding back one span must not change what is reported for the
  // other.
  EXPECT_EQ(got[2], alone[1]);
}

// A step appends after what is already in the list and never touches it.
TEST(IdentityLabels, StepsAppendInMatchOrder) {
  // The seeded entry does not match the text, whose first three bytes are "SSN". A step that
  // cleared, sorted or rechecked the list against the text would disturb it.
  std::vector<Detection> got{Detection::make("PERSON", "Ann", 0, 3, 0.9)};
  const std::string_view text = "SSN 123-45-6789, spouse SSN: 587-65-4321";
  ASSERT_TRUE(append_ssn_labels(text, got).has_value());
  // One seeded entry plus two matches; it stops the test before the indexing below can run past
  // the end.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Detection::make("PERSON", "Ann", 0, 3, 0.9));
  // The new entries follow the order of the text, left to right, behind the seeded one.
  EXPECT_EQ(got[1].text, "123-45-6789");
  EXPECT_EQ(got[2].text, "587-65-4321");
}

// Every step of these recognizers in the driver's order (2-4, 12-18, 20-29), one masked-span
// list for the run.
std::expected<void, types::PatternError> identity_all_label_steps(std::string_view text,
                                                                  std::vector<Detection>& out) {
  // Lives outside the loop because two separate steps use it: one writes the spans, a later one
  // reads them.
  MaskedSpans masked;
  // The element type is spelled out because the list mixes plain functions with two lambdas of
  // different types, from which no common type could be deduced. Position matters: detections are
  // appended in this order, and the masked-SSN step must stay ahead of the last-four step.
  for (const IdentityStep& step : std::initializer_list<IdentityStep>{
           append_policy_member_numbers,
           append_loan_account_numbers,
           append_medicare_beneficiary_ids,
           append_ein_labels,
           append_ssn_labels,
           append_ssn_last_four_labels,
           append_itin_labels,
           append_suffixed_ssns,
           [&masked](std::string_view t, std::vector<Detection>&o) {
             // Adapts a function of three parameters to the two of a step. The capture is by
             // reference so that the recorded spans reach the list outside and, through it, the
             // next lambda.
             return append_masked_ssns(t, o, masked);
           },
           [&masked](std::string_view t, std::vector<Detection>&o) {
             // The whole list of steps is built before the first one runs, when the span list is
             // still empty. A copy captured here would stay empty, and "XXX-XX-1234" would be
             // reported twice. Note that the span list comes before the output here, but after it
             // in the step above.
             return append_masked_last_four(t, masked, o);
           },
           append_driver_license_labels,
           append_legal_reference_numbers,
           append_customer_numbers,
           append_birth_dates,
           append_patient_ids,
           append_employee_ids,
           append_account_invoice_numbers,
           append_loan_numbers,
           append_access_numbers,
           append_meter_numbers,
           append_accession_numbers,
       }) {
    // The first failure ends the run and is returned unchanged. Nothing is rolled back here, so
    // detections from earlier steps stay in the list.
    if (auto r = step(text, out); !r) return r;
  }
  return {};
}

// What all these steps together report for a caption; a value that several steps read is
// reported by each of them, in step order.
TEST(IdentityLabels, CaptionsThroughEveryStep) {
  // No duplicates are removed between steps. The Medicare number is expected twice with different
  // scores, the loan number twice with equal ones, so a step that starts or stops reading a
  // caption changes these counts. The masked SSN appears once only because of the shared span
  // list. "EIN 123456789" must stay empty across the whole chain, so no other step may pick up
  // what the EIN step refuses.
  const IdentityCase cases[] = {
      {"ssn", identity_all_label_steps, "SSN: 123-45-6789", {{"US_SSN", "123-45-6789", 0.95}}},
      {"ein digits", identity_all_label_steps, "EIN 123456789", {}},
      {"itin", identity_all_label_steps, "ITIN: 912-70-1234", {{"US_ITIN", "912-70-1234", 0.95}}},
      {"itin zeros",
       identity_all_label_steps,
       "ITIN: 912-70-0000",
       {{"US_SSN", "912-70-0000", 0.95}}},
      {"masked ssn", identity_all_label_steps, "XXX-XX-1234", {{"US_SSN", "XXX-XX-1234", 0.95}}},
      {"masked five", identity_all_label_steps, "XXXXX-1234", {{"US_SSN", "XXXXX-1234", 0.95}}},
      {"masked space", identity_all_label_steps, "XXXX 1234", {}},
      {"medicare",
       identity_all_label_steps,
       "Medicare Number: 1EG4-TE5-MK72",
       {{"MEDICAL_ID", "1EG4-TE5-MK72", 0.85}, {"MEDICAL_ID", "1EG4-TE5-MK72", 0.9}}},
      {"case and date",
       identity_all_label_steps,
       "Case No: 12345 01/15/2024",
       {{"LABELED_ID", "12345", 0.8}}},
      {"loan",
       identity_all_label_steps,
       "Loan Number: 12-34567",
       {{"LABELED_ID", "12-34567", 0.85}, {"LABELED_ID", "12-34567", 0.85}}},
      {"memo invoice", identity_all_label_steps, "Memo: Invoice No. 1234-5678", {}},
      {"omb control", identity_all_label_steps, "OMB Control No. 1545-0074", {}},
      {"empty", identity_all_label_steps, "", {}},
  };
  test::run_step_cases(cases);
}

// A pattern failure is the step's error, never an empty result; the list keeps what it held.
TEST(IdentityLabels, PatternFailureIsTheError) {
  // The byte 0xFF cannot occur in UTF-8. It stands after a complete, valid SSN, so a step that
  // reported what precedes the bad byte and returned success would be caught.
  const std::string text = "SSN: 123-45-6789 \xFF";
  // The two masked steps take a span list as well and do not fit the step type directly, so they
  // enter through the wrapper that supplies one.
  const IdentityStep steps[] = {append_ein_labels,
                                append_ssn_labels,
                                append_ssn_last_four_labels,
                                append_itin_labels,
                                append_suffixed_ssns,
                                identity_masked_steps,
                                append_driver_license_labels,
                                append_birth_dates};
  test::expect_steps_fail_on(text, steps);
}

}  // namespace
}  // namespace velmora::core::labeled
