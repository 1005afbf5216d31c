#include "core/labeled/account_sweep.h"

#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/labeled/detection.h"
#include "detection_test_util.h"
#include "types/pattern.h"

namespace velmora::core::account {
namespace {

using labeled::Detection;

// One expected finding: its type, value, the text of its span and its score.
struct AccountSweepExpected {
  std::string_view type;
  std::string_view value;
  std::string_view span;
  double score;
};

[[nodiscard]] std::vector<Detection> account_sweep_of(std::string_view text) {
  std::vector<Detection> out;
  const auto r = sweep_account_labels(text, out);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return out;
}

TEST(AccountSweep, LabelsMasksAndReferences) {
  const struct {
    std::string_view text;
    std::vector<AccountSweepExpected> want;
  } cases[] = {
      // A date after the number loses its head.
      {"Account Number: 12-3456-78 01/15/2024",
       {{"BANK_ACCOUNT", "12-3456-78", "12-3456-78", 0.85}}},
      // The number may stand on the next line; trailing blanks are no part of the value.
      {"Account No.\n  98765432  ", {{"BANK_ACCOUNT", "98765432", "98765432", 0.85}}},
      {"Account: 111111", {}},  // one distinct digit
      {"Account: 1234-5", {}},  // five digits
      {"Account Holder", {}},   // a label word has no pair of mask characters
      {"Acct: ABXX12", {}},     // two letters besides the X's
      {"Acct # ****1234",
       {{"BANK_ACCOUNT", "****1234", "****1234", 0.85},
        {"BANK_ACCOUNT", "****1234", "****1234", 0.85},
        {"LABELED_ID", "1234", "1234", 0.85}}},
      {"Card number: **** **** **** 4242",
       {{"CREDIT_CARD", "**** **** **** 4242", "**** **** **** 4242", 0.85},
        {"CREDIT_CARD", "**** 4242", "**** 4242", 0.85}}},  // the masked tail, after a card caption
      {"Card # \u2022\u2022\u2022\u2022 1881",
       {{"CREDIT_CARD", "\u2022\u2022\u2022\u2022 1881", "\u2022\u2022\u2022\u2022 1881", 0.85},
        {"CREDIT_CARD", "\u2022\u2022\u2022\u2022 1881", "\u2022\u2022\u2022\u2022 1881", 0.85},
        {"LABELED_ID", "1881", "1881", 0.85}}},
      // A masked tail after an account caption, or after no caption, stays an account's.
      {"Visa ending XXXX-4421", {{"CREDIT_CARD", "XXXX-4421", "XXXX-4421", 0.85}}},
      {"Ref XXXX-4421", {{"BANK_ACCOUNT", "XXXX-4421", "XXXX-4421", 0.85}}},
      // A column of captions beside a column of ": value" lines: the account caption's value
      // is the one in its place, when it is a plain number.
      {"Account Holder\nAccount No\nSort Code\n\n: Jane Smith\n: 7712093348810\n: 20-00-00\n",
       {{"BANK_ACCOUNT", "7712093348810", "7712093348810", 0.85}}},
      {"Account Holder\nAccount No\n: Jane Smith\n: Joint\n", {}},
      {"JOHN A SMITH   Account: XXXX-1234",
       {{"BANK_ACCOUNT", "XXXX-1234", "XXXX-1234", 0.85},
        {"BANK_ACCOUNT", "XXXX-1234", "XXXX-1234", 0.85}}},
      // The visible digits of a masked reference before a blank, a line break or the end of the
      // text; digits that run on into a word are no reference.
      {"Savings ...4321", {{"LABELED_ID", "4321", "4321", 0.85}}},
      {"Savings ...4321 as of", {{"LABELED_ID", "4321", "4321", 0.85}}},
      {"Savings ...4321\nnext", {{"LABELED_ID", "4321", "4321", 0.85}}},
      {"Checking ...4321\r\nnext", {{"LABELED_ID", "4321", "4321", 0.85}}},
      {"Savings ...4321B", {}},
      {"Account ending in 0042", {{"LABELED_ID", "0042", "0042", 0.85}}},
      {"card ending with 977", {{"LABELED_ID", "977", "977", 0.85}}},
      {"RP 12345 AB", {{"BANK_ACCOUNT", "RP 12345 AB", "RP 12345 AB", 1.0}}},
      {"RP12345AB", {{"BANK_ACCOUNT", "RP12345AB", "RP12345AB", 1.0}}},
      {"RP12345AB1", {}},  // run together and ending in a digit: a part number
      // An invoice's number is a reference, the other split numbers are reported three times.
      {"Memo: Invoice No. 1234-5678", {{"LABELED_ID", "1234-5678", "1234-5678", 0.8}}},
      {"Reference invoice # 2222-3333", {{"LABELED_ID", "2222-3333", "2222-3333", 0.8}}},
      {"Wire to 123456-\n7890",
       {{"BANK_ACCOUNT", "123456", "123456", 0.8},
        {"BANK_ACCOUNT", "7890", "7890", 0.8},
        {"BANK_ACCOUNT", "123456-7890", "123456-\n7890", 0.8}}},
      // "invoice" alone on the line above is no invoice label of this line.
      {"invoice\nmemo 1234-5678",
       {{"BANK_ACCOUNT", "1234", "1234", 0.8},
        {"BANK_ACCOUNT", "5678", "5678", 0.8},
        {"BANK_ACCOUNT", "1234-5678", "1234-5678", 0.8}}},
      {"Lease No: AB-1234", {{"LABELED_ID", "AB-1234", "AB-1234", 0.85}}},
      {"Lease number: ABCDEF", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<Detection> got = account_sweep_of(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.text << "\n" << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      const Detection& d = got[i];
      EXPECT_EQ(d.entity_type, c.want[i].type) << c.text << " #" << i;
      EXPECT_EQ(d.text, c.want[i].value) << c.text << " #" << i;
      ASSERT_LE(d.end, c.text.size()) << c.text;
      EXPECT_EQ(c.text.substr(d.start, d.end - d.start), c.want[i].span) << c.text << " #" << i;
      EXPECT_DOUBLE_EQ(d.score, c.want[i].score) << c.text << " #" << i;
    }
  }
}

// The sweep appends: what the list held stays first, and the recognizers report in their order
// (the labeled number before the unlabeled mask, the masked reference after both).
TEST(AccountSweep, AppendsInRecognizerOrder) {
  std::vector<Detection> out{Detection::make("US_SSN", "123-45-6789", 0, 11, 0.95)};
  const std::string_view text = "Lease # 77-1234 Acct 5556667 Checking xxx9912";
  ASSERT_TRUE(sweep_account_labels(text, out).has_value());
  ASSERT_EQ(out.size(), 4u) << testing::PrintToString(out);
  EXPECT_EQ(out[0].entity_type, "US_SSN");
  EXPECT_EQ(out[1].text, "5556667");
  EXPECT_EQ(out[2].text, "9912");
  EXPECT_EQ(out[2].entity_type, "LABELED_ID");
  EXPECT_EQ(out[3].text, "77-1234");
}

// A text the patterns cannot search is an error, never "no account here".
TEST(AccountSweep, APatternErrorIsPassedUp) {
  std::vector<Detection> out;
  const auto r = sweep_account_labels("Account: 12345678 \xFF", out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, types::PatternError::Kind::kFailed);
  EXPECT_TRUE(out.empty());
}

// One long line of split references (a page text without line breaks): the invoice test reads
// the words in front of each reference, not the whole line up to it.
TEST(AccountSweep, ALongLineOfSplitReferencesIsReadOnce) {
  constexpr size_t kRepeats = 20000;
  std::string text;
  for (size_t i = 0; i < kRepeats; ++i) text.append("memo 1234-5678 wire invoice no 2222-3333 ");
  const std::vector<Detection> got = account_sweep_of(text);
  ASSERT_EQ(got.size(), 4 * kRepeats);
  EXPECT_EQ(got[0].entity_type, "BANK_ACCOUNT");
  EXPECT_EQ(got[2].text, "1234-5678");
  EXPECT_EQ(got[3].entity_type, "LABELED_ID");
  EXPECT_EQ(got[3].text, "2222-3333");
}

// A long run of white space between a label and its value (blank layout lines under a column
// caption) is read once, not split every way among the pattern's white-space runs until the match
// limit refuses the page.
TEST(AccountSweep, ALongGapAfterALabelIsNoRefusal) {
  const std::string gap = std::string(20000, ' ') + "\n" + std::string(20000, ' ');
  const struct {
    std::string text;
    std::string_view type;
    std::string_view value;
  } cases[] = {
      {"Account" + gap + "98765432", "BANK_ACCOUNT", "98765432"},
      {"Acct" + gap + "ending" + gap + "in 0042", "LABELED_ID", "0042"},
      {"Card no" + gap + "**** 4242", "CREDIT_CARD", "**** 4242"},
      {"Lease #" + gap + "AB-1234", "LABELED_ID", "AB-1234"},
      {"Checking" + std::string(20000, ' ') + "...4321", "LABELED_ID", "4321"},
      {"Wire to 123456-" + gap + "7890", "BANK_ACCOUNT", "123456-7890"},
      // A hyphen and a gap with no second part, then a reference that is one.
      {"Wire 123-" + gap + "x. Wire to 123456-7890", "BANK_ACCOUNT", "123456-7890"},
      {"Memo" + gap + "x 1234-5678", "BANK_ACCOUNT", "1234-5678"},
  };
  for (const auto& c : cases) {
    std::vector<Detection> out;
    const auto r = sweep_account_labels(c.text, out);
    ASSERT_TRUE(r.has_value()) << c.value << ": " << r.error().message();
    bool found = false;
    for (const Detection& d : out) found = found || (d.entity_type == c.type && d.text == c.value);
    EXPECT_TRUE(found) << c.value << "\n" << testing::PrintToString(out);
  }
}

// A long run of mask characters is read once: a masked tail starts where its run starts.
TEST(AccountSweep, ALongMaskRunIsReadOnce) {
  constexpr size_t kMaskChars = 100000;
  const std::string text = std::string(kMaskChars, 'X') + "-1234 " + std::string(kMaskChars, '*');
  const std::vector<Detection> got = account_sweep_of(text);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entity_type, "BANK_ACCOUNT");
  EXPECT_EQ(got[0].start, 0u);
  EXPECT_EQ(got[0].end, kMaskChars + 5);
}

// Threads that sweep at once, the first of them compiling the patterns, all see the same findings.
TEST(AccountSweep, ThreadsSweepAtOnce) {
  const std::string_view text =
      "Acct # ****1234\nMemo: Invoice No. 1234-5678\nLease No: AB-1234 RP 12345 AB";
  labeled::test::expect_threads_find_the_serial_findings(text, sweep_account_labels);
}

}  // namespace
}  // namespace velmora::core::account
