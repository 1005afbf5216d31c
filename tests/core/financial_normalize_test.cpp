/*
 * Pins down how financial text is normalised: letters printed with gaps are joined in pairs,
 * double spaces collapse, and undecodable bytes fail the call. Line breaks survive, so lines still
 * match the source.
 */
#include "core/patterns/financial_normalize.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::core::financial_normalize {
namespace {

TEST(FinancialNormalize, JoinsLetterPairsAndCollapsesSpaces) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"A C C O U N T", "AC CO UN T"},
      {"J O H N  S M I T H", "JO HN SM IT H"},
      {"I am a b", "Iam ab"},
      {"x A B C 1 D E", "xA BC 1 DE"},
      {"Acct No  1234", "Acct No 1234"},
      {"0 2 1", "0 2 1"},
      {"a b\n\nc d\n", "ab\n\ncd\n"},
      {"", ""},
      {"Plain text, no pairs.", "Plain text, no pairs."},
      {"a\tb c\u00A0d", "a\tbc\u00A0d"},
      {"é a b", "é ab"},
  };
  for (const auto& c : cases) {
    auto got = normalize_financial_text(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text;
    EXPECT_LE(got->size(), c.text.size());
    EXPECT_EQ(std::ranges::count(*got, '\n'), std::ranges::count(c.text, '\n'));
  }
}

// Text the pattern layer cannot read is an error, never the text passed back unnormalised.
TEST(FinancialNormalize, UnreadableTextIsAnError) {
  auto got = normalize_financial_text("a b\n\xff c d");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, types::PatternError::Kind::kFailed);
}

}  // namespace
}  // namespace velmora::core::financial_normalize
