#include "core/patterns/payment_card.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/bank_detection_expect.h"

namespace velmora::core::payment_card {
namespace {

using bank_test::BankWant;

TEST(PaymentCard, LayoutsGuardsIssuerRangesAndLuhn) {
  const struct {
    std::string_view text;
    std::vector<BankWant> want;
  } cases[] = {
      {"Card: 4111 1111 1111 1111\n", {{"CREDIT_CARD", 6, 25, "4111 1111 1111 1111", 0.9}}},
      {"4111-1111-1111-1111", {{"CREDIT_CARD", 0, 19, "4111-1111-1111-1111", 0.9}}},
      {"3782 822463 10005", {{"CREDIT_CARD", 0, 17, "3782 822463 10005", 0.9}}},
      {"3056 930902 5904", {{"CREDIT_CARD", 0, 16, "3056 930902 5904", 0.9}}},
      {"x4111 1111 1111 1111", {{"CREDIT_CARD", 1, 20, "4111 1111 1111 1111", 0.9}}},
      {"4111 1111 1111 1111. Thanks", {{"CREDIT_CARD", 0, 19, "4111 1111 1111 1111", 0.9}}},
      // Ungrouped runs of the card lengths, and four groups split by points.
      {"Card number: 4111111111111111\n", {{"CREDIT_CARD", 13, 29, "4111111111111111", 0.9}}},
      {"Amex 378282246310005.", {{"CREDIT_CARD", 5, 20, "378282246310005", 0.9}}},
      {"(30569309025904)", {{"CREDIT_CARD", 1, 15, "30569309025904", 0.9}}},
      {"Card: 4111.1111.1111.1111", {{"CREDIT_CARD", 6, 25, "4111.1111.1111.1111", 0.9}}},
      {"4111111111111112", {}},      // Luhn
      {"7111111111111114", {}},      // Luhn passes, no issuer starts with 7
      {"4111111111111", {}},         // 13 digits
      {"41111111111111110000", {}},  // a card inside a longer run of digits
      {"00004111111111111111", {}},
      {"4111111111111111.50", {}},  // an amount
      {"12 4111111111111111", {}},  // after another group
      {"A4111111111111111", {}},    // inside a code
      {"4111111111111111X", {}},
      {"4111.1111.1111.1112", {}},  // Luhn
      {"4111 1111 1111 1112", {}},  // Luhn
      {"4111 1111-1111 1111", {}},  // mixed separators
      {"7111 1111 1111 1114", {}},  // Luhn passes, no issuer starts with 7
      {"4444 4444 4444 4444", {}},  // one repeated digit
      // Part of a longer run of digit groups.
      {"12 4111 1111 1111 1111", {}},
      {"1,4111 1111 1111 1111", {}},
      {"4111 1111 1111 1111 5", {}},
      {"4111 1111 1111 1111.7", {}},
      {"44111 1111 1111 1111", {}},
      // Full-width digits match \d but are not card digits.
      {"\xEF\xBC\x94\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91 \xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91"
       "\xEF\xBC\x91 \xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91\xEF\xBC\x91 \xEF\xBC\x91\xEF\xBC\x91"
       "\xEF\xBC\x91\xEF\xBC\x91",
       {}},
  };
  for (const auto& c : cases) {
    bank_test::bank_expect_detections(c.text, find_payment_card_detections(c.text), c.want);
  }
}

TEST(PaymentCard, IssuerRangesByLength) {
  const struct {
    std::string_view digits;
    bool accepted;
  } cases[] = {
      {"4000000000000000", true},  {"5100000000000000", true},  {"5600000000000000", false},
      {"6200000000000000", true},  {"6500000000000000", true},  {"6440000000000000", true},
      {"6430000000000000", false}, {"6011000000000000", true},  {"6012000000000000", false},
      {"2221000000000000", true},  {"2720000000000000", true},  {"2721000000000000", false},
      {"3528000000000000", true},  {"3590000000000000", false}, {"340000000000000", true},
      {"370000000000000", true},   {"350000000000000", false},  {"36000000000000", true},
      {"38000000000000", true},    {"30500000000000", true},    {"30600000000000", false},
      {"4000000000000", false},    {"400000000000000", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(issuer_range_accepts(c.digits), c.accepted) << c.digits;
}

}  // namespace
}  // namespace velmora::core::payment_card
