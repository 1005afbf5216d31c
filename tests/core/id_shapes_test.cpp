/*
 * Pins down the tests that judge from its form alone whether a text could be a date, a plate or
 * some kind of identity number. Tables of texts and verdicts run through one helper that takes the
 * predicate as a pointer; the functions that return more than a verdict are compared directly.
 * Many refused rows sit one step from an accepted one, so they mark where a shape ends.
 */
#include "core/patterns/id_shapes.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace velmora::core::id_shapes {
namespace {

struct ShapeCase {
  std::string_view text;
  bool expected;
};

// A function pointer prints no useful name, so the caller passes one for the failure message.
void expect_shape(bool (*predicate)(std::string_view), std::span<const ShapeCase> cases,
                  std::string_view what) {
  for (const ShapeCase& c : cases) {
    EXPECT_EQ(predicate(c.text), c.expected) << what << " of '" << c.text << "'";
  }
}

// Two parts must be a year and a month, in either order: 2023-13 and 2023-00 fail on the month,
// 1812-05 on the year. Three parts may mix separators, as in 31-12.2023.
TEST(IdShapes, NumericDates) {
  const ShapeCase cases[] = {
      {"12/31/2023", true}, {"2023-12-31", true},  {"12.31.23", true}, {"2023-12", true},
      {"12/2023", true},    {"1/2/99", true},      {"2023/1/2", true}, {"31-12.2023", true},
      {"2023-13", false},   {"13/2023", false},    {"1812-05", false}, {"2023-00", false},
      {"1/2/345", false},   {"2023", false},       {"1-2-3-4", false}, {" 12/31/2023", false},
      {"12//2023", false},  {"12/3a/2023", false}, {"", false},
  };
  expect_shape(is_numeric_date, cases, "is_numeric_date");
}

// The separator, be it a hyphen, a tab or several spaces, belongs to neither half. "YT\t9" has the
// least length that can split, four bytes.
TEST(IdShapes, StatePrefix) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  const struct {
    std::string_view text;
    Split split;
  } cases[] = {
      {"CA-D1234567", Split{{"CA", "D1234567"}}},
      {"ON  A12", Split{{"ON", "A12"}}},
      {"YT\t9", Split{{"YT", "9"}}},
      {"ca 123", std::nullopt},  // codes are upper case
      {"CA-", std::nullopt},     // three bytes are not enough
      {"XX 123", std::nullopt},
      {"CAD123", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_state_prefix(c.text), c.split) << c.text;
}

// Only ASCII counts: the accented letter and the Arabic-Indic digit at the end add nothing, which
// leaves A, B, c, 1 and 2.
TEST(IdShapes, Counts) {
  EXPECT_EQ(counts("AB-12 c\xC3\xA9\xD9\xA3"), (Counts{.alnum = 5, .digits = 2, .letters = 3}));
  EXPECT_EQ(digits_of("A1-2\xD9\xA3"), "12");
}

// "CA 7ABC123" holds nine letters and digits, as many as the refused 123456789, and passes only
// because its region code is taken off first.
TEST(IdShapes, Plates) {
  const ShapeCase cases[] = {
      {"CA 7ABC123", true},  {"ABC 1234", true}, {" 7ABC123 ", true},
      {"CA-7ABC12", true},                                           // the region code cut off
      {"ABC-12-34", false},                                          // two separators
      {"12/25/2023", false},                                         // a date
      {"abc 1234", false},   {"AB1", false},     {"ABCDE1", false},  // one digit
      {"123456789", false},                                          // nine letters and digits
  };
  expect_shape(plate_shaped, cases, "plate_shaped");
  EXPECT_TRUE(plate_body_shaped("7ABC123"));
  EXPECT_FALSE(plate_body_shaped(" 7ABC 123"));  // untrimmed: the leading space is a second one
}

// A short ascending run is tolerated, as 1234 in AB1234CD; the seven digits of X1234567 are not.
TEST(IdShapes, PassportNumbers) {
  const ShapeCase cases[] = {
      {"C03005988", true},   {"AB1234CD", true},        {"c03005988", false},  // lower case
      {" C03005988", false},                                                   // not trimmed
      {"X1234567", false},                                                     // an ascending run
      {"ABCDEFG123", false},                                                   // seven letters
      {"AB12C", false},      {"A1234567890123", false},
  };
  expect_shape(passport_shaped, cases, "passport_shaped");
}

// D12345 passes although its digits ascend, while 123 456 789 is refused as a placeholder. Spaced
// digits need three groups, so 48 91 fails.
TEST(IdShapes, DriverLicenceNumbers) {
  const ShapeCase cases[] = {
      {"S530-4127-9086", true},
      {"D12345", true},
      {"482 913 577", true},
      {"  D12345 ", true},      // trimmed
      {"123 456 789", false},   // placeholder digits
      {"AB 123 456", false},    // not grouped
      {"d1234567", false},      // lower case
      {"482  913 577", false},  // two spaces leave an empty group
      {"48 91", false},         // two groups
      {"12-31-2023", false},    // a date
      {"ABCD123", false},       // three digits
      {"D1234567890123456789012", false},
  };
  expect_shape(dl_number_shaped, cases, "dl_number_shaped");
}

TEST(IdShapes, MemberPrescriptionStudentNationalNumbers) {
  const ShapeCase member[] = {
      {"W7H-2291-0048", true}, {"ABC12", true},   {"A-B-C-D-E-1-2", false},  // six separators
      {"AB-12-C", true},       {"ABCD1", false},                             // one digit
      {"12-31-2023", false},   {"111111", false},
  };
  expect_shape(member_id_shaped, member, "member_id_shaped");
  const ShapeCase rx[] = {
      {"RX-4839201", true},     {"RX 48392", true},      {"4839201-02", true},
      {"RX - 4839201-1", true}, {"4839201-0002", false},  // four-digit suffix
      {"rx4839201", false},     {"1234", false},         {"4839201-", false},
      {"RX123456", false},  // placeholder number
  };
  expect_shape(rx_number_shaped, rx, "rx_number_shaped");
  // 2019-12 and 2019-12-31 have date forms and must fail, while one more digit makes 2019-123 a
  // student number.
  const ShapeCase student[] = {
      {"S20194837", true},   {"2019-123", true},   {"s2019-4837x", true},
      {"2019-12", false},    {"2019-1234", false}, {"S2019 4837", false},
      {"2019-12-31", false}, {"AB1234", false},  // four digits
  };
  expect_shape(student_id_shaped, student, "student_id_shaped");
  // Dots alone do not make a date: 123.456.789-09 passes and 12.31.2023 does not.
  const ShapeCase national[] = {
      {"123.456.789-09", true}, {" AB 482917 C ", true}, {"AB12", false},
      {"12.31.2023", false},    {"ab 482917", false},    {"000.000.000-00", false},
  };
  expect_shape(national_id_shaped, national, "national_id_shaped");
}

}  // namespace
}  // namespace velmora::core::id_shapes
