// The name literals the cross-reference pass gathers from one person name, and the propagation
// answers the form walkers rely on to leave a value's box to that pass.
#include "orchestrator/passes/crossref_literals.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "types/field_type.h"

namespace velmora::engine::crossref {
namespace {

std::vector<std::string> gathered_literals(std::string_view source, bool allow_compound) {
  LiteralSet seen;
  std::vector<std::string> out;
  EXPECT_TRUE(gather_from_source(source, allow_compound, seen, out).has_value()) << source;
  return out;
}

using LiteralList = std::vector<std::string>;

TEST(CrossrefGatherFromSource, NameWordsAndTheWholeNameWhenAWordIsTooShort) {
  struct Case {
    std::string_view source;
    LiteralList expected;
  };
  const Case cases[] = {
      // Jo folds to two letters: it is searched only as part of the whole name.
      {"Jo Anne Smith", {"Anne", "Smith", "Jo Anne Smith"}},
      // A name of two words that stand alone is also searched whole, in whatever case it is printed.
      {"Anne Smith", {"Anne", "Smith", "Anne Smith"}},
      // Both words are too short to stand alone: the name is searched whole, never by its pieces.
      {"Ann Lee", {"Ann Lee"}},
      {"  Ann   Lee ", {"Ann Lee"}},
      // One short word is no name to search.
      {"Al", {}},
      // An initial with a period only marks the name as short; the bare letter is no word.
      {"J. Smith", {"Smith", "J. Smith"}},
      {"J Smith", {"Smith"}},
      // The slash separates words, and a name written with one never gathers its whole form.
      {"SMITH/JOHN", {"SMITH", "JOHN"}},
      {"LI/JOHN", {"JOHN"}},
      // An institution gathers nothing, as a whole or through the words around one of its words.
      {"Wells Fargo Bank", {}},
      {"Wells Fargo", {}},
      {"Maria Chase", {"Maria"}},
      // Neither Wells nor Fargo names a bank alone; together, around either word, they do.
      {"Anne Wells Fargo", {"Anne"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gathered_literals(c.source, false), c.expected) << c.source;
  }
}

TEST(CrossrefGatherFromSource, SeenSetKeepsEachLiteralOnce) {
  LiteralSet seen;
  std::vector<std::string> out;
  ASSERT_TRUE(gather_from_source("Anne Smith", false, seen, out).has_value());
  ASSERT_TRUE(gather_from_source("Smith Anne", false, seen, out).has_value());
  EXPECT_EQ(out, (LiteralList{"Anne", "Smith", "Anne Smith", "Smith Anne"}));
}

// A name only the model's score made gives its listed words written with a capital, nothing else:
// no caption or phrase the model took for a name is searched across the document. A listed word
// in lower case is no name word anywhere.
TEST(CrossrefGatherFromSource, ScoreOnlyNamesGiveOnlyTheirCapitalisedListedWords) {
  struct Case {
    std::string_view source;
    bool score_only;
    LiteralList expected;
  };
  const Case cases[] = {
      {"Figure Whether", true, {}},
      {"Exempt Payee", true, {}},
      {"Qualified Smith", true, {"Smith"}},
      {"Anne Quorvex", true, {"Anne"}},
      {"Anne Quorvex", false, {"Anne", "Quorvex", "Anne Quorvex"}},
      // Lower case: the list does not vouch for "smith" in running text.
      {"smith", true, {}},
      {"smith", false, {"smith"}},  // a detected name of letters only still stands for itself
  };
  for (const Case& c : cases) {
    LiteralSet seen;
    std::vector<std::string> out;
    ASSERT_TRUE(gather_from_source(c.source, true, seen, out, c.score_only).has_value());
    EXPECT_EQ(out, c.expected) << c.source << (c.score_only ? " (score only)" : "");
  }
}

TEST(CrossrefNameValueFullyPropagates, EveryWordMustBeALiteral) {
  struct Case {
    std::string_view value;
    bool expected;
  };
  const Case cases[] = {
      {"  Anne Smith ", true},
      {"J Smith", true},
      // "Jo" and "J." are only searched inside the whole name: a lone occurrence elsewhere would
      // stay.
      {"Jo Anne Smith", false},
      {"J. Smith", false},
      // The slash is not a word break here, so the value's one word is no literal.
      {"SMITH/JOHN", false},
      {"Ann Lee", false},
      {"Wells Fargo Bank", false},
      {"", false},
      {"   ", false},
      {"J", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_value_fully_propagates(c.value), c.expected) << c.value;
  }
}

TEST(CrossrefValuePropagates, ByFieldKind) {
  struct Case {
    uint8_t code;
    std::string_view value;
    bool expected;
  };
  const Case cases[] = {
      {21, "12345", true},
      {21, "1234", false},
      {21, " 12-34 ", false},
      {16, "123-45-6789", true},
      {17, " 123 45 6789 ", true},
      {24, "(555) 123-4567", true},
      {26, "AB-12345", true},
      // E-mail and birth dates are found by their own searches, addresses by their variants.
      {25, "ann12345@example.com", false},
      {27, "03/14/1985", false},
      {8, "12345 Elm Street", false},
      {9, "Apt 12345", false},
      {30, "12345.00", false},
      {33, "123456", false},
      {0, "Anne Smith", true},
      {4, "Jo Anne Smith", false},
      {7, "Anne Smith", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_propagates_via_crossref(c.code, c.value), c.expected)
        << int{c.code} << " " << c.value;
  }
}

using types::FieldType;
using Numbers = std::vector<NumberLiteral>;

TEST(CrossrefGatherNumbers, DetectionsThenFormValues) {
  struct Case {
    std::string_view name;
    std::vector<DetectionSource> detections;
    std::vector<FormSource> forms;
    Numbers expected;
  };
  const Case cases[] = {
      {"first type wins",
       {{"123-45-6789", "US_SSN"}, {"123-45-6789", "LABELED_ID"}},
       {},
       {{"123-45-6789", "US_SSN"}}},
      {"digit count and exclusions",
       {{"1234", "LABELED_ID"}, {"12345", "LABELED_ID"}, {"14584", "LABELED_ID"}},
       {},
       {{"12345", "LABELED_ID"}}},
      {"short code shape",
       {{"12-34567", "BANK_ACCOUNT"}, {"12-3456789", "BANK_ACCOUNT"}},
       {},
       {{"12-3456789", "BANK_ACCOUNT"}}},
      {"short code labelled", {{"12-34567", "LABELED_ID"}}, {}, {{"12-34567", "LABELED_ID"}}},
      {"grouped account gives its leading groups",
       {{"4000 1234 5678 9010", "BANK_ACCOUNT"}},
       {},
       {{"4000 1234 5678 9010", "BANK_ACCOUNT"}, {"4000 1234 5678", "BANK_ACCOUNT"}}},
      {"the letter's account",
       {{"4471 0092 3365", "BANK_ACCOUNT"}},
       {},
       {{"4471 0092 3365", "BANK_ACCOUNT"}, {"4471 0092", "BANK_ACCOUNT"}}},
      {"prefix too short, or a piece not digits",
       {{"12 345-678", "BANK_ACCOUNT"}, {"AB-1234-5678", "LABELED_ID"}},
       {},
       {{"12 345-678", "BANK_ACCOUNT"}, {"AB-1234-5678", "LABELED_ID"}}},
      {"cards give no prefix",
       {{"4111 1111 1111 1111", "CREDIT_CARD"}},
       {},
       {{"4111 1111 1111 1111", "CREDIT_CARD"}}},
      {"non-numeric types",
       {{"12345 Elm St", "US_ADDRESS"}, {"01/02/1980", "DATE_OF_BIRTH"}},
       {},
       {}},
      {"form values",
       {{"98765", "US_SSN"}},
       {{" 123 45 6789 ", FieldType::kSsn},
        {"ann12345@example.com", FieldType::kEmail},
        {"03/14/1985", FieldType::kDateOfBirth},
        {"98765", FieldType::kBankAccount},
        {"55555", FieldType::kUnknown}},
       {{"98765", "US_SSN"}, {"123 45 6789", "US_SSN"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gather_numbers(c.detections, c.forms), c.expected) << c.name;
  }
}

TEST(CrossrefFieldKindCategory, ByCode) {
  const std::pair<uint8_t, std::optional<std::string_view>> cases[] = {{0, "PERSON"},
                                                                       {7, "PERSON"},
                                                                       {8, "US_ADDRESS"},
                                                                       {15, "US_ADDRESS"},
                                                                       {16, "US_SSN"},
                                                                       {17, "US_SSN"},
                                                                       {18, "US_ITIN"},
                                                                       {19, "EIN"},
                                                                       {20, "US_DRIVER_LICENSE"},
                                                                       {21, "BANK_ACCOUNT"},
                                                                       {22, "ROUTING_NUMBER"},
                                                                       {23, "CREDIT_CARD"},
                                                                       {24, "PHONE_NUMBER"},
                                                                       {25, "EMAIL_ADDRESS"},
                                                                       {26, "LABELED_ID"},
                                                                       {27, "DATE_OF_BIRTH"},
                                                                       {28, std::nullopt},
                                                                       {33, std::nullopt}};
  for (const auto& [code, expected] : cases)
    EXPECT_EQ(field_kind_category(code), expected) << int{code};
  EXPECT_TRUE(is_sensitive_number_cat("US_DRIVER_LICENSE"));
  EXPECT_FALSE(is_sensitive_number_cat("us_ssn"));
  EXPECT_FALSE(is_sensitive_number_cat("DATE_OF_BIRTH"));
}

TEST(CrossrefGatherLiterals, AddressesZipsBirthDatesAndSources) {
  const std::vector<DetectionSource> detections = {
      {"Ann Lee", "PERSON"},           {" 42 Maple Avenue ", "US_ADDRESS"},
      {"12 Elm St", "US_ADDRESS"},     {"02139", "US_ADDRESS"},
      {"02139-4307", "US_ADDRESS"},    {"02139 4307", "US_ADDRESS"},
      {"2139", "US_ADDRESS"},          {"03/14/1985", "DATE_OF_BIRTH"},
      {"3/4/1985", "DATE_OF_BIRTH"},   {"19850314", "DATE_OF_BIRTH"},
      {"**/**/1985", "DATE_OF_BIRTH"}, {"3/4/85", "DATE_OF_BIRTH"},
  };
  const std::vector<FormSource> forms = {
      {"Springfield", FieldType::kCity},                    // no signal and short
      {"Somewhere over there", FieldType::kStreetAddress},  // long, no address signal
      {"7 Oak Street Apt 2", FieldType::kStreetAddress},
  };
  const auto lit = gather_literals(detections, forms);
  ASSERT_TRUE(lit.has_value());
  EXPECT_EQ(lit->names, (LiteralList{"Ann Lee"}));
  // A ZIP+4 is long enough to be searched as an address too; the spaced form is not.
  EXPECT_EQ(lit->addresses, (LiteralList{"42 Maple Avenue", "02139-4307", "7 Oak Street Apt 2"}));
  EXPECT_EQ(lit->zips, (LiteralList{"02139", "02139-4307"}));
  EXPECT_EQ(lit->dobs, (LiteralList{"03/14/1985", "3/4/1985"}));
  EXPECT_EQ(lit->addr_sources, (LiteralList{"02139", "02139 4307", "02139-4307", "12 Elm St",
                                            "2139", "42 Maple Avenue", "7 Oak Street Apt 2"}));
  EXPECT_TRUE(lit->any_searchable());
}

TEST(CrossrefGatherLiterals, AddressSourcesAloneSearchNothing) {
  const std::vector<DetectionSource> detections = {{"12 Elm St", "US_ADDRESS"},
                                                   {"Wells Fargo Bank", "PERSON"}};
  const auto lit = gather_literals(detections, {});
  ASSERT_TRUE(lit.has_value());
  EXPECT_EQ(lit->addr_sources, (LiteralList{"12 Elm St"}));
  EXPECT_FALSE(lit->any_searchable());
}

}  // namespace
}  // namespace velmora::engine::crossref
