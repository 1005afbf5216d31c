#include "core/patterns/iban.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/bank_detection_expect.h"

namespace velmora::core::iban {
namespace {

using bank_test::BankWant;

TEST(Iban, FindsGroupedAndRunNumbersAndDropsTrailingGroups) {
  const struct {
    std::string_view text;
    std::vector<BankWant> want;
  } cases[] = {
      {"DE89 3704 0044 0532 0130 00",
       {{"BANK_ACCOUNT", 0, 27, "DE89 3704 0044 0532 0130 00", 1.0}}},
      {"DE89370400440532013000", {{"BANK_ACCOUNT", 0, 22, "DE89370400440532013000", 1.0}}},
      // A seventh group makes 24 characters where DE needs 22; without it the number validates.
      {"IBAN: DE89 3704 0044 0532 0130 00 12",
       {{"BANK_ACCOUNT", 6, 33, "DE89 3704 0044 0532 0130 00", 1.0}}},
      {"de89 3704 0044 0532 0130 00",
       {{"BANK_ACCOUNT", 0, 27, "de89 3704 0044 0532 0130 00", 1.0}}},
      // Two numbers after text of several bytes per character; a full stop ends the second.
      {"K\xC3\xA4ufer: GB82 WEST 1234 5698 7654 32 und NL91ABNA0417164300.",
       {{"BANK_ACCOUNT", 9, 36, "GB82 WEST 1234 5698 7654 32", 1.0},
        {"BANK_ACCOUNT", 41, 59, "NL91ABNA0417164300", 1.0}}},
      {"DE89 3704 0044 0532 0130 01", {}},   // one digit changed
      {"US88 3704 0044 0532 0130 00", {}},   // remainder 1, but US is no IBAN country
      {"DE86 3704 0044 0532 0130", {}},      // remainder 1, but 20 characters for DE's 22
      {"DE89  3704 0044 0532 0130 00", {}},  // two spaces between groups
      // Hyphens between groups, with the same check and the same dropping of a trailing group.
      {"DE89-3704-0044-0532-0130-00",
       {{"BANK_ACCOUNT", 0, 27, "DE89-3704-0044-0532-0130-00", 1.0}}},
      {"IBAN: DE89-3704-0044-0532-0130-00-12.",
       {{"BANK_ACCOUNT", 6, 33, "DE89-3704-0044-0532-0130-00", 1.0}}},
      {"DE89-3704-0044-0532-0130-01", {}},   // one digit changed
      {"DE89-3704 0044-0532 0130-00", {}},   // mixed separators
      {"DE89--3704-0044-0532-0130-00", {}},  // two hyphens between groups
      {"XDE89370400440532013000", {}},       // inside a longer word
  };
  for (const auto& c : cases)
    bank_test::bank_expect_detections(c.text, find_iban_detections(c.text), c.want);
}

TEST(Iban, ChecksumTakesTheTrimmedNumberWithoutInnerSpaces) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"  DE89370400440532013000 ", true},
      {"DE89370400440532013000\xC2\xA0", true},  // a no-break space is trimmed too
      {"DE89 3704 0044 0532 0130 00", false},
      {"", false},
      {"8989370400440532013000", false},                 // no country letters
      {"DEX9370400440532013000", false},                 // check digits must be digits
      {"DE89370400440532013000000000000000000", false},  // past 34 characters
  };
  for (const auto& c : cases) EXPECT_EQ(iban_checksum_valid(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace velmora::core::iban
