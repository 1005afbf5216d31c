#include "core/labeled/label_match.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::core::label_match {
namespace {

struct LabelMatchCase {
  const char* label;
  std::optional<LabelMatch> expected;
};

LabelMatch below(const char* type, double score) {
  return LabelMatch{type, std::string(kPlacementBelowOrRight), score};
}

void expect_label_matches(const LabelMatchCase& c, double limit = 0) {
  const auto got = label_match(c.label, limit);
  ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().message();
  EXPECT_EQ(*got, c.expected) << '"' << c.label << '"';
}

// One caption per registry row, in row order, so that each row's pattern answers with its own
// entity type, placement and score.
TEST(LabelMatch, EveryRegistryRowAnswersItsKind) {
  const LabelMatchCase cases[] = {
      {"Your social security number", below("US_SSN", 0.9)},
      {"SSN", LabelMatch{"US_SSN", std::string(kPlacementColumnBelow), 0.9}},
      {"Social security number", below("US_SSN", 0.88)},
      {"Taxpayer identification number", below("US_SSN", 0.85)},
      {"Preparer's PTIN", below("US_SSN", 0.85)},
      {"Employer identification number", below("EIN", 0.85)},
      {"Your first name and middle initial", below("PERSON", 0.88)},
      {"Spouse\u2019s last name", below("PERSON", 0.88)},
      {"First name", below("PERSON", 0.85)},
      {"(2) Last name", below("PERSON", 0.85)},
      {"Dependent's name", below("PERSON", 0.85)},
      {"Account holder", below("PERSON", 0.85)},
      {"Mailing address", below("US_ADDRESS", 0.85)},
      {"Apt. no.", below("US_ADDRESS", 0.78)},
      {"City, town, or post office", below("US_ADDRESS", 0.75)},
      {"State", below("US_ADDRESS", 0.7)},
      {"ZIP code", below("US_ADDRESS", 0.8)},
      {"Foreign country name", below("US_ADDRESS", 0.8)},
      {"Daytime phone", below("PHONE_NUMBER", 0.85)},
      {"E-mail address", below("EMAIL_ADDRESS", 0.85)},
      {"Date of birth", below("DATE_OF_BIRTH", 0.85)},
      {"Account number", below("BANK_ACCOUNT", 0.85)},
      {"Routing number", below("ROUTING_NUMBER", 0.85)},
      {"Policy number", below("LABELED_ID", 0.8)},
  };
  for (const LabelMatchCase& c : cases) expect_label_matches(c);
}

// The best row must cover at least half of the trimmed caption; among those the highest score
// wins.
TEST(LabelMatch, CoverageAndScoreChooseTheRow) {
  const LabelMatchCase cases[] = {
      // Row 2 (0.9) beats row 3 (0.88), which matches the same word.
      {"(1) SSN", LabelMatch{"US_SSN", std::string(kPlacementColumnBelow), 0.9}},
      // 13 of 26 characters: exactly half is enough.
      {"Date of birth (MM/DD/YYYY)", below("DATE_OF_BIRTH", 0.85)},
      {"Date of birth (MM/DD/YYYYY)", std::nullopt},
      {"Home address (if you have a P.O. box, see instructions)", std::nullopt},
      // Row 7 (0.88) over row 11 (0.85) on the same words.
      {"Spouse's first name", below("PERSON", 0.88)},
      // "Insured's" covers too little; "policy number" covers enough.
      {"Insured's policy number", below("LABELED_ID", 0.8)},
      // White_Space at the ends is no part of the caption; characters are counted, not bytes.
      {"\u00A0 Account number \u3000", below("BANK_ACCOUNT", 0.85)},
      {"Date of birth \u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9",
       below("DATE_OF_BIRTH", 0.85)},
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"Wages, tips, other compensation", std::nullopt},
  };
  for (const LabelMatchCase& c : cases) expect_label_matches(c);
}

TEST(LabelMatch, LimitAboveNineAnswersNothing) {
  const LabelMatch ssn{"US_SSN", std::string(kPlacementColumnBelow), 0.9};
  expect_label_matches({"SSN", ssn}, 9);
  expect_label_matches({"SSN", std::nullopt}, 9.5);
  expect_label_matches({"SSN", std::nullopt}, 10);
}

}  // namespace
}  // namespace velmora::core::label_match
