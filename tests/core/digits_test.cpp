#include "core/patterns/digits.h"

#include <string_view>

#include <gtest/gtest.h>

namespace velmora::core::digits {
namespace {

TEST(Digits, ExtractKeepsAsciiDigitsOnly) {
  const struct {
    std::string_view text;
    std::string_view digits;
  } cases[] = {
      {"SSN: 123-45-6789", "123456789"},
      {"", ""},
      {"\xD9\xA1\xD9\xA2\xD9\xA3", ""},  // Arabic-Indic one, two, three
      {"\xEF\xBC\x91"
       "7\xEF\xBC\x92",
       "7"},  // fullwidth digits around an ASCII 7
  };
  for (const auto& c : cases) EXPECT_EQ(extract_digits(c.text), c.digits) << c.text;
}

TEST(Digits, ItinShape) {
  const struct {
    std::string_view text;
    bool itin;
  } cases[] = {
      {"900-70-1234", true},
      {"912-94-1234", true},
      {"999-50-0001", true},
      {"900-69-1234", false},  // group 69
      {"912-93-1234", false},  // group 93
      {"912-89-1234", false},
      {"912-49-1234", false},
      {"912-70-0000", false},
      {"812-70-1234", false},  // does not begin with 9
      {"9127012345", false},   // ten digits
      {"91270123", false},     // eight digits
      {"ITIN 9 1 2 7 0 1 2 3 4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_itin_shaped(c.text), c.itin) << c.text;
}

TEST(Digits, Placeholders) {
  const struct {
    std::string_view text;
    bool placeholder;
  } cases[] = {
      {"12345", false},  // too short
      {"00000", false},  // too short even when uniform
      {"123456", true},
      {"890123", true},
      {"876543", true},
      {"109876", true},
      {"01234567890123", true},  // the whole ascending run
      {"123457", false},
      {"000000000", true},
      {"121212", true},
      {"112233", false},
      {"012345678901234", false},  // one digit longer than any run
      {"aaaaaa", true},            // counts characters, not digits
      {"\xC3\xA9"
       "1\xC3\xA9"
       "1\xC3\xA9",
       true},  // two characters, three distinct bytes
  };
  for (const auto& c : cases) EXPECT_EQ(digits_are_placeholder(c.text), c.placeholder) << c.text;
}

}  // namespace
}  // namespace velmora::core::digits
