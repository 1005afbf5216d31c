#include "core/labeled/field_classifier.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velmora::core::field_classifier {
namespace {

struct FieldCase {
  std::string name;
  std::string label;
  FieldHints hints;
  FieldKind expected;
};

FieldHints max_len(uint16_t n) { return FieldHints{.max_len = n}; }
FieldHints comb(uint16_t n) { return FieldHints{.max_len = n, .comb = true}; }
FieldHints wide(float width, bool multiline) {
  return FieldHints{.width = width, .multiline = multiline};
}
// One piece of a value typed across `fields` boxes of `total` characters in all.
FieldHints piece(uint16_t n, uint16_t fields, uint32_t total, bool is_comb = false) {
  return FieldHints{.max_len = n, .comb = is_comb, .run_fields = fields, .run_max_len = total};
}

void expect_field_kinds(std::span<const FieldCase> cases) {
  for (const FieldCase& c : cases) {
    const auto got = classify_field(c.name, c.label, c.hints);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(static_cast<int>(*got), static_cast<int>(c.expected))
        << '"' << c.name << "\" / \"" << c.label << "\" max_len " << c.hints.max_len;
  }
}

constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

// The generated names of the information-return forms, read before any caption.
TEST(FieldClassifier, GeneratedNames) {
  const FieldCase cases[] = {
      {"BoxA_ReadOrder", "", {}, FieldKind::kSsn},
      {"Copy1.BoxA-ReadOrder", "", {}, FieldKind::kSsn},
      {"boxa_readorder", "", {}, FieldKind::kNone},  // case-sensitive
      {"f1_01.PayerTIN", "", {}, FieldKind::kEin},
      {"Box15_ReadOrder", "", wide(30, false), FieldKind::kState},
      {"Box15_ReadOrder", "", wide(100, false), FieldKind::kNone},
      {"Box15_ReadOrder", "", wide(kNotANumber, false), FieldKind::kNone},
      {"Line12_ReadOrder", "", max_len(2), FieldKind::kCode},
      {"Line12_ReadOrder", "", max_len(0), FieldKind::kMoney},
      {"Line12_ReadOrder", "", max_len(10), FieldKind::kMoney},
      {"Box16_ReadOrder", "", {}, FieldKind::kMoney},
      {"SpouseFirstName", "", {}, FieldKind::kSpouseFirst},
      {"SpouseLastName", "", {}, FieldKind::kSpouseLast},
      {"TaxpayerFirstName", "", {}, FieldKind::kFirst},
      {"SpouseSuffix", "", {}, FieldKind::kSuffix},
      {"Spouse SSN", "", {}, FieldKind::kSpouseSsn},
      {"SocialSecurityWages", "", {}, FieldKind::kMoney},
      {"Middle initial", "", {}, FieldKind::kMiddle},
      {"Relationship", "", {}, FieldKind::kNone},
      {"Date of death", "", {}, FieldKind::kNone},
      {"Resident from", "", {}, FieldKind::kDate},
      {"School code", "", {}, FieldKind::kCode},
      {"Recipient's name", "", {}, FieldKind::kFull},
      {"Recipient\u2019s name", "", {}, FieldKind::kFull},
  };
  expect_field_kinds(cases);
}

// A generated name ("f1_04[0]") leaves the kind to the caption and the box's shape.
TEST(FieldClassifier, CaptionsAndShape) {
  const std::string gen = "topmostSubform[0].Page1[0].f1_04[0]";
  const FieldCase cases[] = {
      {gen, "", comb(9), FieldKind::kSsn},  // nine comb boxes, no keyword at all
      {gen, "Employer identification number", comb(9), FieldKind::kEin},
      {gen, "Your first name", comb(9), FieldKind::kSsn},
      {gen, "Your social security number", max_len(0), FieldKind::kSsn},
      {gen, "Your social security number", max_len(9), FieldKind::kSsn},
      {gen, "Last 4 digits of your social security number", max_len(4), FieldKind::kNone},
      {gen, "Spouse\u2019s social security number", {}, FieldKind::kSpouseSsn},
      {gen, "Social security wages", {}, FieldKind::kMoney},
      {gen, "Direcci\u00F3n (n\u00FAmero y calle)", {}, FieldKind::kAddress1},
      {gen, "Direccio\u0301n (nu\u0301mero y calle)", {}, FieldKind::kAddress1},
      {gen, "N\u00FAmero de seguro social", {}, FieldKind::kSsn},
      {gen, "Number and street\nCity or town", {}, FieldKind::kAddressBlock},
      {gen, "C\u00F3digo postal", {}, FieldKind::kZip},
      {gen, "Tel\u00E9fono", {}, FieldKind::kPhone},
      {gen, "Bank name", {}, FieldKind::kEmployer},
      {gen, "Payer's state no.", {}, FieldKind::kNone},
      {gen, "Foreign country name", {}, FieldKind::kNone},
      {gen, "$", {}, FieldKind::kMoney},
      {gen, "", {}, FieldKind::kNone},
      {"Company name", "", {}, FieldKind::kEmployer},
      {"File name", "", {}, FieldKind::kNone},
      {"E-mail address", "", {}, FieldKind::kNone},
      {"Full name", "", wide(250, true), FieldKind::kAddressBlock},
      {"Full name", "", wide(150, true), FieldKind::kFull},
      {"Full name", "", wide(250, false), FieldKind::kFull},
      // The caption is kept apart from the name by " | ": "Company" and "name" are no company
      // name, only a name.
      {"Company", "name", {}, FieldKind::kFull},
      // A numbered line holds an amount when its box is 5 to 14 characters long.
      {"7)", "", max_len(10), FieldKind::kMoney},
      {"7)", "", max_len(3), FieldKind::kNone},
      // Field names from the document need not be UTF-8.
      {"f1_\xFF", "Your social security number", {}, FieldKind::kSsn},
  };
  expect_field_kinds(cases);
}

// The split layout of tax forms: the social security number typed into three boxes of 3, 2 and 4
// characters under one caption. Every piece must be read as the number so that every box is
// harvested and painted.
TEST(FieldClassifier, SocialSecurityNumberSplitAcrossBoxes) {
  const FieldCase cases[] = {
      {"topmostSubform[0].Page1[0].f1_04[0]", "Your social security number", piece(3, 3, 9),
       FieldKind::kSsn},
      {"topmostSubform[0].Page1[0].f1_05[0]", "Your social security number", piece(2, 3, 9),
       FieldKind::kSsn},
      {"topmostSubform[0].Page1[0].f1_06[0]", "Your social security number", piece(4, 3, 9),
       FieldKind::kSsn},
      {"f1_ssn_1", "", piece(3, 3, 9), FieldKind::kSsn},
      {"f1_ssn_2", "", piece(2, 3, 9), FieldKind::kSsn},
      {"f1_ssn_3", "", piece(4, 3, 9), FieldKind::kSsn},
      {"f2_01", "SSN", piece(4, 3, 9), FieldKind::kSsn},
      {"f2_01", "Spouse's social security number", piece(4, 3, 9), FieldKind::kSpouseSsn},
      // One box per digit.
      {"f2_02", "SSN", piece(1, 9, 9), FieldKind::kSsn},
      // Nine comb boxes split in pieces are nine comb boxes, caption or not.
      {"f2_03", "", piece(4, 3, 9, true), FieldKind::kSsn},
      // Without the run, the area and group boxes still say what they are; a four-character box
      // alone is a last-four box.
      {"f1_ssn_1", "", max_len(3), FieldKind::kSsn},
      {"f1_ssn_2", "", max_len(2), FieldKind::kSsn},
      {"f1_ssn_3", "", max_len(4), FieldKind::kNone},
      // A run that is not nine characters long (a phone number's 3/3/4) is no split number.
      {"f2_04", "SSN", piece(4, 3, 10), FieldKind::kNone},
      // Short boxes without a social security name or caption stay none, alone or in a run.
      {"f1_09[0]", "", max_len(3), FieldKind::kNone},
      {"f1_09[0]", "", piece(3, 3, 9), FieldKind::kNone},
      {"f1_10[0]", "", piece(4, 3, 9), FieldKind::kNone},
  };
  expect_field_kinds(cases);
}

TEST(FieldClassifier, KindNamesAndApostrophes) {
  const auto kind = [](std::string_view name, std::string_view label, FieldHints hints) {
    const auto got = classify_kind(name, label, hints);
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::nullopt).value_or("(none)");
  };
  EXPECT_EQ(kind("Line12_ReadOrder", "", max_len(1)), "code_letter");
  EXPECT_EQ(kind("School code", "", {}), "code5");
  EXPECT_EQ(kind("Relationship", "", {}), "(none)");  // "blank" never leaves as a kind
  EXPECT_EQ(keyword_rule("User name").value(), "blank");
  EXPECT_EQ(keyword_rule("Brokerage firm name").value(), "employer");
  EXPECT_EQ(keyword_rule("Amount").value(), std::nullopt);
  EXPECT_EQ(norm_apos("a`b\u2018c\u2019d\u02BCe'"), "a'b'c'd\u02BCe'");
}

}  // namespace
}  // namespace velmora::core::field_classifier
