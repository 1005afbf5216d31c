// The name literals the cross-reference pass gathers from one person name, and the propagation
// answers the form walkers rely on to leave a value's box to that pass.
#include "orchestrator/passes/crossref_literals.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::crossref {
namespace {

std::vector<std::string> gathered_literals(std::string_view source, bool allow_compound) {
  LiteralSet seen;
  std::vector<std::string> out;
  EXPECT_TRUE(gather_from_source(source, allow_compound, seen, out).has_value()) << source;
  return out;
}

using Literals = std::vector<std::string>;

TEST(CrossrefGatherFromSource, NameWordsAndTheWholeNameWhenAWordIsTooShort) {
  struct Case {
    std::string_view source;
    Literals expected;
  };
  const Case cases[] = {
      // Jo folds to two letters: it is searched only as part of the whole name.
      {"Jo Anne Smith", {"Anne", "Smith", "Jo Anne Smith"}},
      {"Anne Smith", {"Anne", "Smith"}},
      // Both words are too short and nothing stands alone, so nothing is searched.
      {"Ann Lee", {}},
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
  EXPECT_EQ(out, (Literals{"Anne", "Smith"}));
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

}  // namespace
}  // namespace velmora::engine::crossref
