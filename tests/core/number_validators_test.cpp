// The check-digit and structure schemes of the bank-number and national identity number
// recognizers side by side: for each scheme valid numbers and the same numbers with one digit
// changed, then the edges of its fields.
#include <string_view>

#include <gtest/gtest.h>

#include "core/patterns/iban.h"
#include "core/patterns/micr_account.h"
#include "core/patterns/national_id.h"
#include "core/patterns/payment_card.h"

namespace velmora::core {
namespace {

// Joins the issuer check and the Luhn check behind the one signature the table's function pointer
// column takes. A "card" row therefore wants both to hold, while a "luhn" row calls
// payment_card::luhn_valid directly: 7111111111111114 is true there because no issuer is asked
// for.
bool number_validators_card_valid(std::string_view digits) {
  // Luhn runs only once the issuer range has accepted the number. For 4111111111111111 every
  // second digit from the right is doubled, giving 8 + 7 * 2 = 22, and the other eight digits add
  // 8: 30, a multiple of 10. In 4111111111111121 one doubled digit becomes 4 instead of 2, the sum
  // is 32 and the number fails, with the same leading digits as its valid twin.
  return payment_card::issuer_range_accepts(digits) && payment_card::luhn_valid(digits);
}

// The sums behind a few pairs, for whoever adds a row. ABA weights 3, 7, 1 repeat: 123456780 gives
// 36 + 105 + 9 = 150, a multiple of 10, and a last digit of 9 gives 159. BSN weights run 9 down to
// 2, then -1: 111222333 gives 66 = 6 * 11, and a last digit of 4 gives 65. PPSN weights 8 down to
// 2 make 1234567 come to 112, which leaves 20 modulo 23, the letter T; a second letter A adds 9,
// and 121 leaves 6, the letter F.
TEST(NumberValidators, ValidAndOneDigitChanged) {
  // The rows do not depend on each other, so a new one can go anywhere; keeping it beside its
  // scheme's valid number shows which character makes the difference.
  const struct {
    // Used only in the failure message. The validator is picked by the next field, so a wrong
    // label here would not change the result, only mislead whoever reads the failure.
    std::string_view scheme;
    // A plain function pointer: a validator that needs a second argument or captured state does
    // not fit and needs a wrapper like the card one above.
    bool (*valid)(std::string_view);
    // Passed on exactly as written, so spaces and letter case are part of what a row checks: the
    // SIN rows are accepted with spaces, "4111 1111" is refused by Luhn. In a literal with \x
    // escapes the character after the escape must not be a hex digit, or it is read as part of it;
    // the O after \x91 ends it.
    std::string_view number;
    // For the "cf" day field the answer follows from 40 being added to a woman's day: 45 means day
    // 5 and is true, 40 would be day 0 and 72 day 32, so both are false, as is a plain 32.
    bool want;
  } cases[] = {
      {"card", number_validators_card_valid, "4111111111111111", true},
      {"card", number_validators_card_valid, "4111111111111121", false},
      {"card", number_validators_card_valid, "5500000000000004", true},
      {"card", number_validators_card_valid, "5500000000000040", false},
      {"card", number_validators_card_valid, "378282246310005", true},
      {"card", number_validators_card_valid, "378282246310006", false},
      {"card", number_validators_card_valid, "30569309025904", true},
      {"card", number_validators_card_valid, "30569309025804", false},
      {"card", number_validators_card_valid, "6011111111111117", true},
      {"card", number_validators_card_valid, "6441111111111117", true},
      {"card", number_validators_card_valid, "2221000000000009", true},
      {"card", number_validators_card_valid, "3530111333300000", true},
      {"card", number_validators_card_valid, "3530111333300001", false},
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
      {"curp", national_id::curp_check_digit_valid, "GOMA850101HDFRRN00", true},
      {"curp", national_id::curp_check_digit_valid, "GOMA850101HDFRRN01", false},
      {"curp", national_id::curp_check_digit_valid, "goma850101hdfrrn00",
       true},  // upper-cased first
      {"curp", national_id::curp_check_digit_valid, "GOMA850101HDFRRN000", false},  // 19 characters
      {"rfc", national_id::rfc_check_digit_valid, "GODE561231GR8",
       true},  // a person's 13 characters
      {"rfc", national_id::rfc_check_digit_valid, "GODE561231GR9", false},
      {"rfc", national_id::rfc_check_digit_valid, "ABC010101AB1",
       true},  // a company's 12, a space in front
      {"rfc", national_id::rfc_check_digit_valid, "ABC010101AB2", false},
      {"rfc", national_id::rfc_check_digit_valid, "MU\xC3\x91O850101AB7", true},  // "Ñ" counts 38
      {"rfc", national_id::rfc_check_digit_valid, "mu\xC3\xB1o850101ab7", true},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T10A562S", true},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T1XA562S", false},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T45A562S",
       true},  // a woman's day
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T32A562S", false},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T40A562S", false},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85T72A562S", false},
      {"cf", national_id::codice_fiscale_structural_valid, "RSSMRA85F10A562S",
       false},  // no month F
      {"nino", national_id::nino_valid, "AB 12 34 56 C", true},
      {"nino", national_id::nino_valid, "AB 12 34 5X C", false},
      {"nino", national_id::nino_valid, "QQ 12 34 56 C", false},
      {"nino", national_id::nino_valid, "GB 12 34 56 A", false},
      {"nino", national_id::nino_valid, "AO 12 34 56 A", false},
      {"nino", national_id::nino_valid, "OA 12 34 56 A", true},
      {"nino", national_id::nino_valid, "ab123456e", false},
      {"pan", national_id::pan_valid, "ABCPE1234F", true},
      {"pan", national_id::pan_valid, "ABCPE12X4F", false},
      {"pan", national_id::pan_valid, "ABCKE1234F", false},  // holder type K
      {"nir core", national_id::nir_core_structural, "1850175123456", true},
      {"nir core", national_id::nir_core_structural, "1852075123456", true},  // month 20
      {"nir core", national_id::nir_core_structural, "1852175123456", false},
      {"nir core", national_id::nir_core_structural, "1850075123456", false},
      {"nir core", national_id::nir_core_structural, "5850175123456", false},  // sex digit 5
      {"nir key", national_id::nir_key_valid, "185017512345609", true},
      {"nir key", national_id::nir_key_valid, "185017512345608", false},
      {"nir key", national_id::nir_key_valid, "185017512345610", false},
      {"nir key", national_id::nir_key_valid, "185017512345709", false},
      {"sin", national_id::sin_valid, "130 692 544", true},
      {"sin", national_id::sin_valid, "130 692 545", false},
      {"sin", national_id::sin_valid, "830 692 544", false},  // leading 8
      {"sin", national_id::sin_valid, "046 454 286", false},  // leading 0, though Luhn passes
      {"bsn", national_id::bsn_valid, "111222333", true},
      {"bsn", national_id::bsn_valid, "111222334", false},
      {"bsn", national_id::bsn_valid, "000000000", false},
      {"ppsn", national_id::ppsn_valid, "1234567T", true},
      {"ppsn", national_id::ppsn_valid, "1234568T", false},
      {"ppsn", national_id::ppsn_valid, "1234567t", true},
      {"ppsn", national_id::ppsn_valid, "1234567FA", true},
      {"ppsn", national_id::ppsn_valid, "1234567FJ", false},
      {"steuer", national_id::steuer_id_valid, "12 345 678 903", true},
      {"steuer", national_id::steuer_id_valid, "12 345 678 904", false},
      {"steuer", national_id::steuer_id_valid, "02345678903", false},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every row
  // that fails. The scheme and number are streamed because the expression alone,
  // c.valid(c.number), does not tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(c.valid(c.number), c.want) << c.scheme << " " << c.number;
}

}  // namespace
}  // namespace velmora::core
