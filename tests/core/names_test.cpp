#include "core/filters/names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filters/name_db_tokens.h"

namespace velmora::core::names {
namespace {

TEST(NamesFold, AccentsComeOffAndEverythingButLettersGoes) {
  struct Case {
    const char* word;
    const char* folded;
  };
  const Case cases[] = {
      {"Jos\u00E9", "JOSE"},      // precomposed
      {"Jose\u0301", "JOSE"},     // e + combining acute
      {"Nguy\u1EC5n", "NGUYEN"},  // e with circumflex and tilde: two marks
      {"\u00C5ngstr\u00F6m", "ANGSTROM"},
      {"\u0130zmir", "IZMIR"},  // capital I with dot above: I + U+0307
      {"O'Brien", "OBRIEN"},
      {"O\u2019Brien", "OBRIEN"},
      {"Smith-Jones", "SMITHJONES"},
      {"J. R. R.", "JRR"},
      {"mcdonald", "MCDONALD"},
      {"123-45-6789.", ""},
      {"", ""},
      {"Stra\u00DFe", "STRAE"},    // sharp s has no decomposition
      {"\u00D8yvind", "YVIND"},    // nor has O with stroke
      {"\uFB01ona", "ONA"},        // the fi ligature decomposes only by compatibility
      {"\uFF2A\uFF4F\uFF45", ""},  // full-width letters likewise
      {"\u674E", ""},              // CJK
      {"Da\xFFvid", "DAVID"},      // an ill-formed byte reads as U+FFFD and folds away
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_fold_token(c.word), c.folded) << c.word;
}

TEST(NamesCompoundAlpha, LettersJoinedOnlyInside) {
  struct Case {
    const char* word;
    bool letters_only;
  };
  const Case cases[] = {
      {"a", true},
      {"Smith", true},
      {"O'Brien", true},
      {"Mary-Ann", true},
      {"Mary\u2018Ann", true},
      {"O\u2019Neil", true},
      {"Jos\u00E9", true},
      {"\u674E\u5C0F", true},  // CJK letters are Alphabetic
      {"", false},
      {"'Brien", false},
      {"Smith-", false},
      {"-", false},
      {"Anne Marie", false},
      {"J.", false},
      {"R2D2", false},
      {"Smith\u2013Jones", false},  // an en dash is no joiner
      {"Smith\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_compound_alpha(c.word), c.letters_only) << c.word;
}

TEST(NameDbTokens, PiecesBetweenHyphensAndSlashesFolded) {
  struct Case {
    const char* word;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"Smith-Jones", {"SMITH", "JONES"}},
      {"and/or", {"AND", "OR"}},
      {"Jos\u00E9-Mar\u00EDa", {"JOSE", "MARIA"}},
      {"O'Neil/Smith", {"ONEIL", "SMITH"}},
      {"Lee-", {"LEE"}},
      {"-Lee", {"LEE"}},
      {"a--b", {"A", "B"}},
      {"12-34", {}},
      {"-", {}},
      {"/", {}},
      {"", {}},
      {"Van Dyke", {"VANDYKE"}},  // white space does not cut
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_db_tokens::iter_name_db_tokens(c.word), c.tokens) << c.word;
}

}  // namespace
}  // namespace velmora::core::names
