// Card, account, routing and IBAN values in the layouts statements and forms print them, read
// through the rule engine with the page entry's default types: what each line must yield, the
// words beside it that must stay readable, and the look-alikes the checks keep out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection_test_util.h"
#include "core/labeled/detection.h"
#include "core/patterns/detect_pii.h"
#include "core/patterns/financial_normalize.h"

namespace velmora::core::detect_pii {
namespace {

using labeled::Detection;

struct FinancialWant {
  std::string_view type;
  std::string_view value;
};

struct FinancialCase {
  std::string_view name;
  std::string text;
  // Every detection of a financial or identity-number type, in text order.
  std::vector<FinancialWant> want;
  // Words that no detection may touch.
  std::vector<std::string_view> readable = {};
};

// US_SSN, LABELED_ID and PHONE_NUMBER are kept so that a card or account number read as one of
// them fails the case. Types left out, such as PERSON, escape the count and can fail a case only
// through its readable words.
[[nodiscard]] bool financial_test_type(std::string_view type) {
  for (const std::string_view t : {"CREDIT_CARD", "BANK_ACCOUNT", "US_BANK_NUMBER",
                                   "ROUTING_NUMBER", "US_SSN", "LABELED_ID", "PHONE_NUMBER"}) {
    if (t == type) return true;
  }
  return false;
}

[[nodiscard]] DetectPiiInput financial_test_page(const std::string& text) {
  DetectPiiInput in;
  auto normalized = financial_normalize::normalize_financial_text(text);
  EXPECT_TRUE(normalized.has_value());
  in.text = text;
  // If normalising failed, the expectation above has already failed the test; the raw text only
  // lets the case run on.
  in.normalized_text = normalized ? *normalized : text;
  // CREDIT_CARD is not requested, yet the card cases expect it, so they also show that cards are
  // found without being asked for.
  in.entities = {"PERSON",         "BANK_ACCOUNT",      "US_SSN",     "EIN",
                 "ROUTING_NUMBER", "US_ADDRESS",        "LOCATION",   "EMAIL_ADDRESS",
                 "PHONE_NUMBER",   "US_DRIVER_LICENSE", "LABELED_ID", "DATE_OF_BIRTH"};
  return in;
}

void expect_financial_cases(const std::vector<FinancialCase>& cases) {
  for (const FinancialCase& c : cases) {
    const auto got = detect_pii(financial_test_page(c.text));
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    std::vector<Detection> found;
    for (const Detection& d : *got) {
      if (financial_test_type(d.entity_type)) found.push_back(d);
    }
    // Wanted values are matched by position, so nothing may rest on the order the engine returns.
    std::sort(found.begin(), found.end(),
              [](const Detection& a, const Detection& b) { return a.start < b.start; });
    const std::string described = labeled::test::describe_detections(*got);
    // The loop below indexes both lists together, so a count mismatch must stop here. This leaves
    // the function, and the table's later cases do not run.
    ASSERT_EQ(found.size(), c.want.size()) << c.name << ": " << described;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].entity_type, c.want[i].type) << c.name << ": " << described;
      EXPECT_EQ(found[i].text, c.want[i].value) << c.name << ": " << described;
      // Offsets must count bytes of the raw page, not of the normalised copy, with the end one
      // past the last byte.
      EXPECT_EQ(c.text.substr(found[i].start, found[i].end - found[i].start), found[i].text)
          << c.name;
    }
    // Findings of every type count here, including those the filter dropped, but only the first
    // occurrence of the word is looked up.
    for (const std::string_view word : c.readable) {
      const size_t at = c.text.find(word);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << word;
      for (const Detection& d : *got) {
        // Spans are half-open, so touching is no overlap. The card at 13 to 29 in the first card
        // case clears "Card number:" at 0 to 12, as 13 < 12 is false, and "(Visa)" at 30, as 30 <
        // 29 is false.
        EXPECT_FALSE(d.start < at + word.size() && at < d.end)
            << c.name << ": '" << word << "' is covered by " << d.entity_type << " '" << d.text
            << "'";
      }
    }
  }
}

// 4111111111111111 has the Luhn sum 30; ending in 2 it gives 31 and fails. 7111111111111114 also
// sums to 30, so only its opening digits rule it out. The last three cases hold a valid card
// inside a longer run, after a letter or before cents.
TEST(FinancialValues, CardNumbersInEveryLayoutWithTheirChecks) {
  expect_financial_cases({
      {"ungrouped 16",
       "Card number: 4111111111111111 (Visa)",
       {{"CREDIT_CARD", "4111111111111111"}},
       {"Card number:", "(Visa)"}},
      {"ungrouped 15",
       "Paid with Amex 378282246310005 on 3 May",
       {{"CREDIT_CARD", "378282246310005"}},
       {"Amex", "on 3 May"}},
      {"ungrouped 14",
       "Diners Club 30569309025904 expires soon",
       {{"CREDIT_CARD", "30569309025904"}},
       {"Diners Club", "expires"}},
      {"dotted groups", "Card: 4111.1111.1111.1111.", {{"CREDIT_CARD", "4111.1111.1111.1111"}}},
      {"grouped still", "Card 3782 822463 10005 on file", {{"CREDIT_CARD", "3782 822463 10005"}}},
      {"Luhn fails", "Card number: 4111111111111112", {}},
      {"no issuer", "Card number: 7111111111111114", {}},
      {"inside a longer run", "Reference 41111111111111110000 filed", {}},
      {"inside a code", "Tracking A4111111111111111 shipped", {}},
      {"an amount", "Total 4111111111111111.50 due", {}},
  });
}

// The caption decides the type: 48-29173 is a BANK_ACCOUNT after "Account No." and a LABELED_ID
// after "Case No.", while a date is refused under both kinds of caption. In the column layout the
// second caption takes the second value; three captions with only two values yield nothing.
TEST(FinancialValues, AccountNumbersAfterTheirCaptionKeepPhoneAndCodeShapes) {
  expect_financial_cases({
      {"two-digit prefix",
       "Account No.: 48-29173 Branch Main",
       {{"BANK_ACCOUNT", "48-29173"}},
       {"Account No.", "Branch"}},
      {"four and four", "Account: 4829-1736", {{"BANK_ACCOUNT", "4829-1736"}}, {"Account:"}},
      {"phone shape",
       "Acct. No. 123-456-7890 is on file",
       {{"BANK_ACCOUNT", "123-456-7890"}},
       {"Acct. No.", "is on file"}},
      {"caption cell then a colon cell",
       "Account No\xEF\xBF\xBD: 7712093348810\nSort Code\xEF\xBF\xBD: 20-00-00",
       {{"BANK_ACCOUNT", "7712093348810"}},
       {"Account No", "Sort Code"}},
      {"column of captions, column of values",
       "Account Holder\nAccount No\nStatement Period\n: Jane Smith\n: 7712093348810\n"
       ": May 2024\n",
       {{"BANK_ACCOUNT", "7712093348810"}},
       {"Account No", "May 2024"}},
      // The same shapes without an account caption stay vetoed.
      {"date after another caption", "Invoice date: 2024-01-15", {}},
      {"date after an account caption", "Account: 2024-01-15", {}},
      {"phone after another caption", "Phone: 555-123-4567", {}},
      {"code after another caption", "Case No.: 48-29173", {{"LABELED_ID", "48-29173"}}},
      {"four and four without caption", "Extension 4829-1736 applies", {}},
      {"columns that do not pair",
       "Account Holder\nAccount No\nStatement Period\n: Jane Smith\n: 7712093348810\n",
       {}},
  });
}

// The same ****-1234 is a BANK_ACCOUNT after "Acct" and a US_SSN after "Tax ID". The mask
// characters belong to the reported value, so the span covers them too.
TEST(FinancialValues, MaskedNumbersTakeTheCaptionsType) {
  expect_financial_cases({
      {"masked account", "Account: XXXX-1234", {{"BANK_ACCOUNT", "XXXX-1234"}}, {"Account:"}},
      {"masked account, stars", "Acct: ****-1234", {{"BANK_ACCOUNT", "****-1234"}}},
      {"card ending",
       "Card ending ****4421 was charged",
       {{"CREDIT_CARD", "****4421"}},
       {"was charged"}},
      {"card ending in, dashed", "Card ending in ****-4421", {{"CREDIT_CARD", "****-4421"}}},
      {"visa ending", "Visa ending XXXX-4421", {{"CREDIT_CARD", "XXXX-4421"}}},
      // Without an account or card caption a masked last four is still a social-security number.
      {"masked SSN", "SSN: XXX-XX-1234", {{"US_SSN", "XXX-XX-1234"}}},
      {"masked last four", "Tax ID ****-1234", {{"US_SSN", "****-1234"}}},
  });
}

// The check weights the digits 3, 7, 1 in turn and needs a multiple of 10: 021000021 gives 30 and
// 011000015 gives 20, but 123456789 gives 159 and 021000022 gives 31.
TEST(FinancialValues, RoutingNumbersNeedTheirCheckDigit) {
  expect_financial_cases({
      {"routing number", "Routing Number: 021000021", {{"ROUTING_NUMBER", "021000021"}}},
      {"routing/transit", "Routing/Transit No.: 021000021", {{"ROUTING_NUMBER", "021000021"}}},
      {"in a sentence",
       "Your routing number is 011000015 for wires.",
       {{"ROUTING_NUMBER", "011000015"}},
       {"for wires"}},
      {"ABA/routing", "ABA/Routing #: 021000021", {{"ROUTING_NUMBER", "021000021"}}},
      {"check digit fails", "Routing Number: 123456789", {}},
      {"check digit fails, grouped", "ABA 0210-0002-2", {}},
      // Under an account caption too, the failing number is still the account's.
      {"routing and account caption",
       "Routing/Account No.: 123456789",
       {{"BANK_ACCOUNT", "123456789"}}},
  });
}

// With the first four characters moved to the end and letters turned into numbers (D is 13, E is
// 14), a valid number leaves 1 modulo 97. Raising the last digit by one adds 1000000, which is 27
// modulo 97, so the remainder becomes 28.
TEST(FinancialValues, HyphenGroupedIbansKeepTheirCheck) {
  expect_financial_cases({
      {"hyphen groups",
       "IBAN: DE89-3704-0044-0532-0130-00 (EUR)",
       {{"BANK_ACCOUNT", "DE89-3704-0044-0532-0130-00"}},
       {"IBAN:", "(EUR)"}},
      {"space groups",
       "IBAN DE89 3704 0044 0532 0130 00",
       {{"BANK_ACCOUNT", "DE89 3704 0044 0532 0130 00"}}},
      {"mod-97 fails", "IBAN: DE89-3704-0044-0532-0130-01", {}},
  });
}

}  // namespace
}  // namespace velmora::core::detect_pii
