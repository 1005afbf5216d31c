#include "core/labeled/account_holder_header.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/account_holder_header_patterns.h"
#include "core/labeled/detection.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::account_holder_header {
namespace {

constexpr double kHeaderTestScore = 0.85;

[[nodiscard]] std::vector<std::string> account_headers(std::string_view text) {
  const auto r = find_account_holder_headers(text);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? labeled::test::describe_at(text, *r, "PERSON", kHeaderTestScore)
           : std::vector<std::string>{};
}

[[nodiscard]] std::vector<std::string> person_labels(std::string_view text) {
  const auto r = find_person_label_headers(text);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r ? labeled::test::describe_at(text, *r, "PERSON", kHeaderTestScore)
           : std::vector<std::string>{};
}

TEST(AccountHolderHeader, NamesAroundAnAccountNumber) {
  const struct {
    std::string_view text;
    std::vector<std::string> expected;
  } cases[] = {
      {"JOHN A SMITH   Account: XXXX-1234", {"'JOHN A SMITH' @0"}},
      {"Account #: ****5678\nMARY JONES", {"'MARY JONES' @20"}},
      {"JANE DOE\nYour Account Number 000123456", {"'JANE DOE' @0"}},
      {"JOHN A SMITH   Account: 12-34", {}},   // under five digit or mask characters
      {"JOHN A SMITH   Account: XXXXXX", {}},  // no digit
      {"JOHN A SMITH   Account: 1234", {}},    // no separator and under six characters
      // A joint account: the line after one ending in "AND" is the second holder.
      {"Account: 1234-5678\nJOHN SMITH AND\nJANE SMITH", {"'JOHN SMITH' @19", "'JANE SMITH' @34"}},
      {"Account: 1234-5678\nJOHN SMITH\nJANE SMITH", {"'JOHN SMITH' @19"}},
      {"Account: 1234-5678\nJOHN SMITH JTWROS", {"'JOHN SMITH' @19"}},
      {"Account: 1234-5678\nMARY JONES TTEE", {"'MARY JONES' @19"}},
      {"Account: 1234-5678\nJOHN SMITH IRA", {"'JOHN SMITH' @19"}},
      // The same name line between two anchor lines is reported once.
      {"Acct 123456789\nJOHN SMITH\nAcct No. 987654321", {"'JOHN SMITH' @15"}},
  };
  for (const auto& c : cases) EXPECT_EQ(account_headers(c.text), c.expected) << c.text;
}

TEST(AccountHolderHeader, NamesAfterAPersonCaption) {
  const struct {
    std::string_view text;
    std::vector<std::string> expected;
  } cases[] = {
      {"Attn: Jane Doe - Billing", {"'Jane Doe' @6"}},  // cut at " - "
      {"Attn: Jane Doe \u2013 Claims", {"'Jane Doe' @6"}},
      {"Patient: jane doe", {}},  // lower-case words
      {"Policyholder | -- MARY JONES", {"'MARY JONES' @18"}},
      {"ATTENTION\nMARY JONES", {"'MARY JONES' @10"}},     // the next line
      {"ATTENTION:  \nMARY JONES", {"'MARY JONES' @13"}},  // only separators after it
      // A caption with its value on its own line does not take the next line too.
      {"Account Holder: Jane Doe\nJOHN DOE", {"'Jane Doe' @16"}},
      {"Patient: John Smith\nDear Mary Johnson,", {"'John Smith' @9"}},
      {"Patient: John Smith\nDear Mary Johnson,\nAttn:\nMary Johnson",
       {"'John Smith' @9", "'Mary Johnson' @45"}},
  };
  for (const auto& c : cases) EXPECT_EQ(person_labels(c.text), c.expected) << c.text;
}

// emit_from_candidate's name rule on a candidate at byte 100 of a page.
TEST(AccountHolderHeader, CandidateNameRule) {
  const struct {
    std::string_view candidate;
    std::string_view value;  // "" for no name
    size_t start = 0;        // in the page
  } cases[] = {
      {"  JOHN SMITH  ", "JOHN SMITH", 102},
      {"Member Services", ""},  // department words only
      {"Mortgage Servicing JOHN SMITH", "JOHN SMITH", 119},
      {"ACCOUNT JOHN SMITH", "JOHN SMITH", 108},  // after the account keyword
      // The span is where the words stand, not an earlier copy of the first word.
      {"JOHN ACCT JOHN SMITH", "JOHN SMITH", 110},
      {"123 MAIN STREET", ""},
      {"SUITE ONE", ""},  // an address word
      {"PO BOX", ""},
      {"CHARLES ST", ""},
      {"JOHN", ""},       // one word
      {"JO LI", ""},      // no word longer than two characters
      {"A B C D E", ""},  // five words
      {"SMITH, JOHN", "SMITH, JOHN", 100},
      {"JOHN SMITH,", "JOHN SMITH,", 100},  // trailing punctuation stays in the span
      {"J. R. SMITH", "J. R. SMITH", 100},
      {"José Álvarez", "José Álvarez", 100},
      {"JOHN van", ""},             // a word without its capital
      {"JOHN SMITH-", ""},          // not letters joined by a hyphen
      {"JOHN SMITH see here", ""},  // prose
      {"Ref: JOHN SMITH", ""},      // a colon
      {"TOTAL BALANCE", ""},        // no word outside the non-name words
      {"JOHN AND", ""},             // one word left after the trailer
  };
  for (const auto& c : cases) {
    std::vector<labeled::Detection> out;
    const auto r = emit_from_candidate(c.candidate, 100, out);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, !c.value.empty()) << c.candidate;
    if (c.value.empty()) {
      EXPECT_TRUE(out.empty()) << c.candidate;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.candidate;
    EXPECT_EQ(out[0].text, c.value);
    EXPECT_EQ(out[0].start, c.start) << c.candidate;
    EXPECT_EQ(out[0].end, c.start + c.value.size()) << c.candidate;
    // A span that is already listed, under any type, is not reported again.
    std::vector<labeled::Detection> listed{
        labeled::Detection::make("LABELED_ID", c.value, c.start, c.start + c.value.size(), 0.8)};
    const auto again = emit_from_candidate(c.candidate, 100, listed);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again) << c.candidate;
    EXPECT_EQ(listed.size(), 1u);
  }
}

TEST(AccountHolderHeader, PatternErrorsReachTheCaller) {
  const std::string_view bad = "JOHN A SMITH   Account: XXXX-1234\nAttn: Jane Doe \xFF";
  const auto accounts = find_account_holder_headers(bad);
  ASSERT_FALSE(accounts.has_value());
  EXPECT_EQ(accounts.error().kind, types::PatternError::Kind::kFailed);
  const auto labels = find_person_label_headers(bad);
  ASSERT_FALSE(labels.has_value());
  EXPECT_EQ(labels.error().kind, types::PatternError::Kind::kFailed);
  std::vector<labeled::Detection> out;
  const auto emitted = emit_from_candidate("JOHN \xFF SMITH", 0, out);
  ASSERT_FALSE(emitted.has_value());
  EXPECT_EQ(emitted.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_TRUE(out.empty());
}

// An anchor value of tens of thousands of hyphenated groups passes the pattern's depth bound: the
// finder reports the limit, it does not read the line as one without a name.
TEST(AccountHolderHeader, AnchorLimitHitIsAnError) {
  std::string text = "JOHN A SMITH   Account: ";
  for (int i = 0; i < 50000; ++i) text += "1-";
  text += "1";
  const auto r = find_account_holder_headers(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_EQ(r.error().name, kAccountAnchorSpec.name);
}

}  // namespace
}  // namespace velmora::core::account_holder_header
