#include "core/filters/struct_institutional_header.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::core::struct_institutional_header {
namespace {

TEST(InstitutionNormalize, PunctuationPossessivesAndCase) {
  struct Case {
    const char* text;
    const char* normalized;
  };
  const Case cases[] = {
      {"J.P. Morgan", "jp morgan"},
      {"E*TRADE", "e trade"},
      {"e-trade", "e trade"},
      {"Charles Schwab & Co., Inc.", "charles schwab and co inc"},
      {"AT&T", "at and t"},
      {"Wells Fargo's", "wells fargo"},
      {"Schwab\u2019S Bank", "schwab bank"},  // possessive: its word after it stays a word
      {"Schwab's-Bank", "schwab bank"},
      {"O'Shea", "oshea"},            // an s that goes on is no possessive
      {"Fidelity's2", "fidelitys2"},  // nor one followed by a digit
      {"it\u2018s", "it"},
      {"  Bank\tof\nAmerica  ", "bank of america"},
      {"Bank\u00A0of\u2007America", "bank of america"},
      {"401(k) / IRA", "401 k ira"},
      {"\u00C9LEVANCE", "\u00E9levance"},  // full lower-casing beyond ASCII
      {"\u0130NG", "i\u0307ng"},           // dotted capital I lower-cases to two characters
      {"Jose\u0301", "jose"},              // a combining mark is no letter: a word break
      {".,-*/'", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_institution_text(c.text), c.normalized) << c.text;
}

TEST(InstitutionName, KnownNamesWithCorporateWordsOrACardNetwork) {
  struct Case {
    const char* text;
    bool institution;
  };
  const Case cases[] = {
      {"Wells Fargo Bank N.A.", true},
      {"WELLS FARGO BANK, N.A.", true},
      {"wells fargo bank na", true},
      {"Bank of America", true},
      {"Charles Schwab & Co., Inc.", true},
      {"E*TRADE Securities LLC", true},
      {"Etrade", true},
      {"J.P. Morgan Securities", true},
      {"T. Rowe Price Investments", true},
      {"Humana Health Insurance Company", true},
      {"Wells Fargo's Bank", true},
      {"Chase Visa", true},  // a card product
      {"Capital One Master Card", true},
      {"Citi American Express", true},
      {"Visa", true},
      {"Discover", true},
      {"Anthem Blue Cross Blue Shield", true},
      {"Wells Fargo Springfield", false},  // a branch or city after the name
      {"Chase Sapphire", false},
      {"Chase Visa Signature", false},  // the card network is the whole tail or nothing
      {"Merrillville", false},
      {"JP Morganstein", false},
      {"Blue Cross & Blue Shield", false},  // "and" is a corporate word, "blue" is not
      {"Bank and Trust", false},
      {"John Smith", false},
      {"Jane Merrill", false},
      {"...", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_institution_name(c.text), c.institution) << c.text;
}

TEST(InstitutionName, ListsAreBuiltInNormalForm) {
  const auto& known = known_institution_names();
  ASSERT_EQ(known.size(), 76u);
  EXPECT_EQ(known.front(), "merrill");
  EXPECT_EQ(known[7], "e trade");  // "e*trade", after "e-trade" which gives the same
  EXPECT_EQ(known[18], "jp morgan");
  EXPECT_EQ(known[33], "t rowe price");
  EXPECT_EQ(card_network_names().size(), 10u);
  EXPECT_EQ(corporate_suffix_set().size(), 28u);
  EXPECT_TRUE(corporate_suffix_set().contains(std::string_view("na")));
}

// The candidate is the first occurrence of `candidate` in `page`.
struct InstitutionContextCase {
  const char* page;
  const char* candidate;
  bool institution;
};

TEST(InstitutionNameInContext, UpToThreeWordsEachSide) {
  const InstitutionContextCase cases[] = {
      {"Statement from Wells Fargo Bank N.A. for John", "Fargo", true},
      {"Statement from Wells Fargo Bank N.A. for John", "argo", true},  // a piece of a word
      {"Statement from Wells Fargo Bank N.A. for John", "John", false},
      {"Paid to T. Rowe Price today", "Rowe", true},  // the middle word of a three-word name
      {"Raymond James Financial Inc", "Inc", true},   // the name starts three words back
      {"Raymond James Financial Services Inc", "Inc", false},  // four words back
      {"Raymond James Financial Services Inc", "Raymond", true},
      {"Merrill one two three Lynch", "Lynch", false},
      {"Merrill one two three Lynch", "Merrill", true},  // "merrill" alone is listed
      {"Account at\nRaymond\nJames\n", "James", true},   // line breaks are white space
      {"Raymond\u00A0James", "James", true},
      {"Account at Raymond James", "Account at", false},
      {"Sent to Chase Visa by John", "Chase", true},
  };
  for (const InstitutionContextCase& c : cases) {
    const std::string_view page = c.page;
    const size_t at = page.find(c.candidate);
    ASSERT_NE(at, std::string_view::npos) << c.candidate;
    EXPECT_EQ(is_institution_name_in_context(page, at, at + std::string_view(c.candidate).size()),
              c.institution)
        << c.page << " / " << c.candidate;
  }
}

TEST(InstitutionNameInContext, SpansThatNameNoWordGiveFalse) {
  const std::string_view page = "Soci\u00E9t\u00E9  Wells Fargo Bank";
  const size_t wells = page.find("Wells");
  EXPECT_TRUE(is_institution_name_in_context(page, wells, wells + 5));
  EXPECT_TRUE(is_institution_name_in_context(page, wells - 1, wells + 5));     // leading space
  EXPECT_FALSE(is_institution_name_in_context(page, wells, wells));            // empty
  EXPECT_FALSE(is_institution_name_in_context(page, wells + 5, wells));        // reversed
  EXPECT_FALSE(is_institution_name_in_context(page, wells, page.size() + 1));  // past the text
  EXPECT_FALSE(is_institution_name_in_context(page, 5, wells + 5));            // inside "é"
  EXPECT_FALSE(is_institution_name_in_context(page, wells - 2, wells));        // only spaces
  EXPECT_FALSE(is_institution_name_in_context("", 0, 0));
}

}  // namespace
}  // namespace velmora::core::struct_institutional_header
