#include "core/labeled/identity.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "detection_test_util.h"

namespace velmora::core::identity {
namespace {

using labeled::Detection;

// What a case expects of one detection: its entity type, its value and score. The span is checked
// to hold the value, in every case.
using IdentityExpected = labeled::test::FoundValue;

std::vector<IdentityExpected> identity_sweep_of(std::string_view text) {
  std::vector<Detection> out;
  auto r = sweep_rule_ids(text, out);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return labeled::test::found_values(text, out);
}

const std::string kIdentityTestId = "LABELED_ID";
const std::string kIdentityTestDl = "US_DRIVER_LICENSE";

struct IdentityCase {
  std::string_view text;
  std::vector<IdentityExpected> expected;
};

void expect_identity_cases(const std::vector<IdentityCase>& cases) {
  for (const IdentityCase& c : cases) {
    EXPECT_EQ(identity_sweep_of(c.text), c.expected) << "text: " << c.text;
  }
}

TEST(IdentityDocNumber, DigitsAndDates) {
  const struct {
    std::string_view value;
    size_t min_digits;
    bool ok;
  } cases[] = {
      {"1234", 4, true},
      {"123", 4, false},
      {"AB-12x34", 4, true},
      {"01-02-2023", 4, false},
      {"2023.1.2", 4, false},
      {"1/2/99", 0, false},
      {"01/02/2023x", 4, true},  // a date only as a whole value
      {"12345/2023", 4, true},
      // Digits of another script form a date as well, but count for no digit minimum.
      {"\xD9\xA1\xD9\xA2/\xD9\xA1\xD9\xA2/\xD9\xA2\xD9\xA0", 0, false},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", 1, false},
  };
  for (const auto& c : cases) {
    auto ok = doc_number_ok(c.value, c.min_digits);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, c.ok) << c.value;
  }
}

TEST(IdentityRuleSweep, CaptionRules) {
  expect_identity_cases({
      {"", {}},
      // Case numbers: four digits, no bare date; a federal case number also by its own shape.
      {"Case No. 2:21-cv-01234-ABC",
       {{kIdentityTestId, "2:21-cv-01234-ABC", 0.85}, {kIdentityTestId, "2:21-cv-01234-ABC", 0.9}}},
      {"Case No: 12345 01/15/2024", {{kIdentityTestId, "12345", 0.85}}},
      {"Docket No. 01-02-2023", {}},
      {"Civil Action No.\n  CV-2021-7788", {{kIdentityTestId, "CV-2021-7788", 0.85}}},
      {"Index #: AB-123", {}},  // three digits
      {"filed as 3:19-CR-00042-JDK-MM", {{kIdentityTestId, "3:19-CR-00042-JDK-MM", 0.9}}},
      // Bar numbers, "(P12345)" and NPI numbers as printed.
      {"State Bar No. 123456", {{kIdentityTestId, "123456", 0.85}}},
      {"SBN: a12345", {{kIdentityTestId, "a12345", 0.85}}},
      {"Jane Roe (P12345)", {{kIdentityTestId, "P12345", 0.85}}},
      {"NPI: 1234567890", {{kIdentityTestId, "1234567890", 0.85}}},
      {"NPI: 123456789", {}},
      // Barcodes take six digits; capitals alone only after an accession caption.
      {"Accession #: ABCDEFGH", {{kIdentityTestId, "ABCDEFGH", 0.85}}},
      {"Accession #: ABCDEFG", {}},
      {"Barcode: ABCDEFGH", {}},
      {"Barcode: 1234567", {{kIdentityTestId, "1234567", 0.85}}},
      // Health-card and visit numbers need seven digits.
      {"Visit #: 12-34-56", {}},
      {"Visit #: 12-345678", {{kIdentityTestId, "12-345678", 0.85}}},
      {"Health Card: 1234-567-890 AB", {{kIdentityTestId, "1234-567-890 AB", 0.85}}},
      {"Admission 07/15/2023", {}},
      // The form's own OMB control number names the form, not a person.
      {"OMB Control No. 1545-0074", {}},
      {"omb\tcontrol # 1545-0074", {}},
      {"OMB form. Control No. 1545-0074", {{kIdentityTestId, "1545-0074", 0.85}}},
      {"Control No. 1545-0074", {{kIdentityTestId, "1545-0074", 0.85}}},
      {"Badge #: 4471", {{kIdentityTestId, "4471", 0.85}}},
      {"PTIN P01234567", {{kIdentityTestId, "P01234567", 0.85}}},
      {"Officer ID: 12", {}},
  });
}

TEST(IdentityRuleSweep, PhaseTwoRules) {
  expect_identity_cases({
      // Account tails: four digits not glued to more of a number, not one repeated digit.
      {"Acct #: 1234", {{kIdentityTestId, "1234", 0.85}}},
      {"Acct #: 12345678", {}},
      {"Acct #: 1234-5678", {}},
      {"Acct #: 1111", {}},
      {"Acct #: \xD9\xA1\xD9\xA1\xD9\xA1\xD9\xA1", {}},  // one repeated Arabic-Indic digit
      {"Acct #: 1234.", {{kIdentityTestId, "1234", 0.85}}},
      {"last 4 digits of your account: 9876", {{kIdentityTestId, "9876", 0.85}}},
      // Lettered account numbers take six digits.
      {"Account No. AB123456", {{kIdentityTestId, "AB123456", 0.85}}},
      {"Account No. AB12345", {}},
      // Reference numbers: not after a regulator's name, no phone number, date or filler.
      {"SEC File No. 8-12345", {}},
      {"XSEC File No. 8-12345", {{kIdentityTestId, "8-12345", 0.85}}},
      {"FINRA/SEC File No. 8-12345", {}},
      {"Reference No. 48213-77", {{kIdentityTestId, "48213-77", 0.85}}},
      {"Reference No. 555-1234", {}},
      {"Confirmation #: 15-Mar-2024", {}},
      {"Tracking No. 000000000", {}},
      // SEVIS, passport and voucher numbers.
      {"SEVIS ID: N0012345678", {{kIdentityTestId, "N0012345678", 0.9}}},
      {"Passport No: C03005988",
       {{kIdentityTestId, "C03005988", 0.85}, {kIdentityTestId, "C03005988", 0.85}}},
      {"Check No. 00123456", {{kIdentityTestId, "00123456", 0.85}}},
      {"Check No. 123456", {}},  // consecutive digits are filler
      // DL/ID numbers.
      {"DL/ID: D5830291", {{kIdentityTestDl, "D5830291", 0.8}}},
      {"DL/ID: DABC12", {}},
  });
}

// A number with leading zeros alone on its line is a customer number when postal lines stand
// around it: a city-state-ZIP or box line within the five lines below, a city-state-ZIP line
// within the three above.
TEST(IdentityRuleSweep, LeadingZeroNumberInAddressBlock) {
  expect_identity_cases({
      {"JANE ROE\n0004827193\nSpringfield, IL 62704\n", {{kIdentityTestId, "0004827193", 0.8}}},
      {"Item\n0004827193\nSpringfield, IL 62704\n", {}},
      {"JANE ROE\n0004827193 \nPO Box 12\n", {{kIdentityTestId, "0004827193", 0.8}}},
      {"0004827193\n1\n2\n3\n4\nSpringfield, IL 62704", {{kIdentityTestId, "0004827193", 0.8}}},
      {"0004827193\n1\n2\n3\n4\n5\nSpringfield, IL 62704", {}},
      {"Springfield, IL 62704\n1\n2\n0004827193", {{kIdentityTestId, "0004827193", 0.8}}},
      {"Springfield, IL 62704\n1\n2\n3\n0004827193", {}},
      {"JANE ROE\n0004827193\n", {}},
      {"JANE ROE\n0000001111\nSpringfield, IL 62704\n", {}},
  });
}

TEST(IdentityRuleSweep, SpansTheDriverHoldsAreNotAddedAgain) {
  const std::string_view text = "Control No. 1545-0074";
  const size_t start = text.find("1545");
  const Detection earlier = Detection::make("LABELED_ID", "1545-0074", start, text.size(), 0.7);
  std::vector<Detection> out{earlier};
  ASSERT_TRUE(sweep_rule_ids(text, out).has_value());
  EXPECT_EQ(out, std::vector<Detection>{earlier});
  // An overlapping span is not the same span.
  const Detection shorter = Detection::make("US_SSN", "1545-007", start, text.size() - 1, 0.9);
  out = {shorter};
  ASSERT_TRUE(sweep_rule_ids(text, out).has_value());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], shorter);
  EXPECT_EQ(out[1], Detection::make("LABELED_ID", "1545-0074", start, text.size(), 0.85));
}

// Long lines in the block are read in one pass: the block's postal line is still found, and a
// page without one yields nothing rather than a limit hit (the line form of the postal-line
// pattern passed its match limit on a line of 4,000 bytes of prose).
TEST(IdentityRuleSweep, LongLinesInAnAddressBlock) {
  std::string prose;
  while (prose.size() < 20000) prose += "the quick brown fox jumps over the lazy dog ";
  const std::string number = "JANE ROE\n0004827193\n";
  const std::string with_address = number + prose + "\nSpringfield, IL 62704\n";
  const std::string without = number + prose + "\n" + prose;
  const std::string above = prose + "Springfield, IL 62704\n0004827193\n";
  const std::string blanks = number + "x" + std::string(50000, ' ') + "\n" + prose;
  const std::string dashes = number + "x" + std::string(50000, '-') + " IL 62704";
  expect_identity_cases({
      {with_address, {{kIdentityTestId, "0004827193", 0.8}}},
      {without, {}},
      {above, {{kIdentityTestId, "0004827193", 0.8}}},
      {blanks, {}},
      {dashes, {{kIdentityTestId, "0004827193", 0.8}}},
  });
}

// An error of the pattern layer (here a text that is not UTF-8) reaches the caller and the
// driver's list is left as it was; it is never taken for "no match".
TEST(IdentityRuleSweep, PatternErrorsReachTheCaller) {
  const std::string text = "Case No. 48271 \xFF Passport No: C03005988";
  const Detection earlier = Detection::make("PERSON", "JANE ROE", 0, 8, 0.9);
  std::vector<Detection> out{earlier};
  EXPECT_FALSE(sweep_rule_ids(text, out).has_value());
  EXPECT_EQ(out, std::vector<Detection>{earlier});
  std::vector<Detection> working;
  EXPECT_FALSE(sweep_phase2_ids(text, working).has_value());
  EXPECT_FALSE(doc_number_ok("12\xFF"
                             "34",
                             0)
                   .has_value());
}

}  // namespace
}  // namespace velmora::core::identity
