// The check-digit schemes of the bank-number recognizers side by side: for each scheme valid
// numbers and the same numbers with one digit changed.
#include <string_view>

#include <gtest/gtest.h>

#include "core/helpers/iban.h"
#include "core/helpers/micr_account.h"
#include "core/helpers/payment_card.h"

namespace velmora::core {
namespace {

// Joins the two card checks into one function with the signature the table's `valid` pointer
// takes, so a "card" row passes only when both hold. The "luhn" rows call luhn_valid directly
// instead, which lets them show the digit sum apart from the issuer test.
bool bank_validators_card_valid(std::string_view digits) {
  // Neither half is enough alone: 7111111111111114 has a Luhn sum of 30 and passes that half. The
  // digit sum is computed only once the issuer range has accepted the number.
  return payment_card::issuer_range_accepts(digits) && payment_card::luhn_valid(digits);
}

TEST(BankNumberValidators, ValidAndOneDigitChanged) {
  const struct {
    // Used only in the failure message; the pointer beside it picks the check, so the two must be
    // kept in step by hand.
    std::string_view scheme;
    // A plain function pointer, so each validator must take one string_view and return bool;
    // another signature stops the table from compiling.
    bool (*valid)(std::string_view);
    // Handed to the validator exactly as written, with nothing stripped or padded, so malformed
    // input such as an empty string, a space, a letter or eight digits must come back as false.
    std::string_view number;
    // Worked for the aba rows, with weights 3, 7, 1 repeating: 123456780 gives 3*(1+4+7) +
    // 7*(2+5+8) + (3+6+0) = 150, a multiple of 10, so true; ending in 9 it gives 159, so false.
    bool want;
  } cases[] = {
      {"card", bank_validators_card_valid, "4111111111111111", true},
      {"card", bank_validators_card_valid, "4111111111111121", false},
      {"card", bank_validators_card_valid, "5500000000000004", true},
      {"card", bank_validators_card_valid, "5500000000000040", false},
      {"card", bank_validators_card_valid, "378282246310005", true},
      {"card", bank_validators_card_valid, "378282246310006", false},
      {"card", bank_validators_card_valid, "30569309025904", true},
      {"card", bank_validators_card_valid, "30569309025804", false},
      {"card", bank_validators_card_valid, "6011111111111117", true},
      {"card", bank_validators_card_valid, "6441111111111117", true},
      {"card", bank_validators_card_valid, "2221000000000009", true},
      {"card", bank_validators_card_valid, "3530111333300000", true},
      {"card", bank_validators_card_valid, "3530111333300001", false},
      {"luhn", payment_card::luhn_valid, "7111111111111114", true},  // no issuer, Luhn holds
      {"luhn", payment_card::luhn_valid, "", false},
      {"luhn", payment_card::luhn_valid, "4111 1111", false},
      {"iban", iban::iban_checksum_valid, "DE89370400440532013000", true},
      {"iban", iban::iban_checksum_valid, "DE89370400440532013001", false},
      {"iban", iban::iban_checksum_valid, "GB82WEST12345698765432", true},
      {"iban", iban::iban_checksum_valid, "GB82WEST12345698765433", false},
      {"iban", iban::iban_checksum_valid, "gb82west12345698765432", true},
      {"iban", iban::iban_checksum_valid, "NO9386011117947", true},
      {"iban", iban::iban_checksum_valid, "NO9386011117948", false},
      {"iban", iban::iban_checksum_valid, "BE68539007547034", true},
      {"iban", iban::iban_checksum_valid, "NL91ABNA0417164300", true},
      {"iban", iban::iban_checksum_valid, "CH9300762011623852957", true},
      {"iban", iban::iban_checksum_valid, "FR1420041010050500013M02606", true},
      {"iban", iban::iban_checksum_valid, "FR1420041010050500013M02607", false},
      {"iban", iban::iban_checksum_valid, "MT84MALT011000012345MTLCAST001S", true},
      {"iban", iban::iban_checksum_valid, "SC18SSCB11010000000000001497USD", true},
      {"iban", iban::iban_checksum_valid, "LC55HEMM000100010012001200023015", true},
      {"iban", iban::iban_checksum_valid, "LC55HEMM000100010012001200023016", false},
      // Remainder 1 but the wrong length for the country, or a country without IBANs.
      {"iban", iban::iban_checksum_valid, "DE863704004405320130", false},
      {"iban", iban::iban_checksum_valid, "US88370400440532013000", false},
      {"aba", micr_account::aba_routing_valid, "123456780", true},
      {"aba", micr_account::aba_routing_valid, "123456789", false},
      {"aba", micr_account::aba_routing_valid, "021000021", true},
      {"aba", micr_account::aba_routing_valid, "021000022", false},
      {"aba", micr_account::aba_routing_valid, "011000015", true},
      {"aba", micr_account::aba_routing_valid, "011000016", false},
      {"aba", micr_account::aba_routing_valid, "000000000", false},  // checksum holds, all zero
      {"aba", micr_account::aba_routing_valid, "12345678", false},
      {"aba", micr_account::aba_routing_valid, "12345678a", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run reports
  // every failing number.
  for (const auto& c : cases) EXPECT_EQ(c.valid(c.number), c.want) << c.scheme << " " << c.number;
}

}  // namespace
}  // namespace velmora::core
