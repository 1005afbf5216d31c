#include "core/patterns/micr_account.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/bank_detection_expect.h"
#include "core/patterns/struct_account_id.h"

namespace velmora::core::micr_account {
namespace {

using bank_test::BankWant;

// The MICR transit symbol U+2446 and on-us symbol U+2448, three bytes each.
#define MICR_T "\xE2\x91\x86"
#define MICR_U "\xE2\x91\x88"

TEST(MicrAccount, RoutingAndAccountOnOneLine) {
  const struct {
    std::string_view text;
    std::vector<BankWant> want;
  } cases[] = {
      {MICR_T "123456780" MICR_T " 123456789012" MICR_U " 0101",
       {{"BANK_ACCOUNT", 3, 12, "123456780", 1.0}, {"BANK_ACCOUNT", 16, 28, "123456789012", 1.0}}},
      {MICR_T "123456780" MICR_T "\n123456789012" MICR_U " 0101", {}},
      {"Routing 123456780 only", {}},
      {"Account 123456789012 998877665", {}},  // no token passes the routing checksum
      // All zeros is never a routing number but is an account; so is a nine-digit number that
      // fails the checksum.
      {"000000000 123456780",
       {{"BANK_ACCOUNT", 0, 9, "000000000", 1.0}, {"BANK_ACCOUNT", 10, 19, "123456780", 1.0}}},
      {"123456780 123456789",
       {{"BANK_ACCOUNT", 0, 9, "123456780", 1.0}, {"BANK_ACCOUNT", 10, 19, "123456789", 1.0}}},
      {"(123456780) 12-3456-78.",
       {{"BANK_ACCOUNT", 1, 10, "123456780", 1.0}, {"BANK_ACCOUNT", 12, 22, "12-3456-78", 1.0}}},
      {"123456780 12/34/5678", {}},
      {"123456780 A1234567", {}},  // letters set neither flag
  };
  for (const auto& c : cases) {
    bank_test::bank_expect_detections(c.text, find_micr_account_detections(c.text), c.want);
  }
}

// Ten digits (or "1" and ten) have a North American phone number's shape, but in a cheque line's
// account field, after the routing number or between a transit and an on-us symbol, they are the
// account: the line's routing number and account are both reported. Elsewhere on a line such a
// token stays a phone number and the line gives nothing.
TEST(MicrAccount, TenDigitAccountInTheAccountField) {
  const struct {
    std::string_view text;
    std::vector<BankWant> want;
  } cases[] = {
      {MICR_T "123456780" MICR_T " 1234567890" MICR_U " 0101",
       {{"BANK_ACCOUNT", 3, 12, "123456780", 1.0}, {"BANK_ACCOUNT", 16, 26, "1234567890", 1.0}}},
      {MICR_T "123456780" MICR_T " 12345678901" MICR_U "\r\n",
       {{"BANK_ACCOUNT", 3, 12, "123456780", 1.0}, {"BANK_ACCOUNT", 16, 27, "12345678901", 1.0}}},
      {MICR_U "000123" MICR_U " " MICR_T "021000021" MICR_T " 5551234567" MICR_U,
       {{"BANK_ACCOUNT", 16, 25, "021000021", 1.0}, {"BANK_ACCOUNT", 29, 39, "5551234567", 1.0}}},
      {"Routing 123456780 Account 1234567890\n",
       {{"BANK_ACCOUNT", 8, 17, "123456780", 1.0}, {"BANK_ACCOUNT", 26, 36, "1234567890", 1.0}}},
      {MICR_T " 1234567890 " MICR_U " 123456780",
       {{"BANK_ACCOUNT", 4, 14, "1234567890", 1.0}, {"BANK_ACCOUNT", 19, 28, "123456780", 1.0}}},
      {"Call 5551234567 about 123456780", {}},
      {"1234567890" MICR_U " " MICR_T "123456780" MICR_T, {}},
      {MICR_T "123456780" MICR_T "\n1234567890" MICR_U, {}},
  };
  for (const auto& c : cases) {
    bank_test::bank_expect_detections(c.text, find_micr_account_detections(c.text), c.want);
  }
}

TEST(StructAccountId, RefusesAmountsDatesPhonesAndYears) {
  using struct_account_id::AccountReading;
  const struct {
    std::string_view text;
    bool any_text;
    bool account_field;
  } cases[] = {
      {"123456789012", true, true},
      {"12-3456-78", true, true},
      {"000000000", true, true},
      {"1234", true, true},
      {"1234.56", true, true},  // four digits before the point: no amount
      {"  123456789012 ", true, true},
      {"1,234", false, false},
      {"123", false, false},
      {"12/31/2024", false, false},
      {"12.34.5678", false, false},
      {"555-1234", false, false},
      {"123 4567", false, false},
      {"5551234567", false, true},
      {"15551234567", false, true},
      {"1-800-555-1234", false, true},
      {"(555) 123-4567", false, true},
      {"2024", false, false},
      {"1899", true, true},
      {"99.5%", false, false},
      {"$1,234.00", false, false},
      {"ABCDE1234", false, false},  // 4 digits of 9 characters
      {"AB12CD34", true, true},
      {"ACCT 1234", true, true},
      {"12345678901234567890", true, true},
      {"123456789012345678901", false, false},   // 21 characters
      {"1234-5678-9012-3456-7890", true, true},  // 20 once the hyphens go
      {"", false, false},
      {" \t", false, false},
  };
  for (const auto& c : cases) {
    auto any = struct_account_id::struct_looks_like_account_id(c.text);
    ASSERT_TRUE(any.has_value()) << c.text;
    EXPECT_EQ(*any, c.any_text) << c.text;
    auto field =
        struct_account_id::struct_looks_like_account_id(c.text, AccountReading::kMicrAccountField);
    ASSERT_TRUE(field.has_value()) << c.text;
    EXPECT_EQ(*field, c.account_field) << c.text;
  }
}

#undef MICR_T
#undef MICR_U

}  // namespace
}  // namespace velmora::core::micr_account
