#include "types/unicode.h"

#include <gtest/gtest.h>

namespace velmora::types {
namespace {

TEST(Unicode, CharacterProperties) {
  struct Case {
    char32_t c;
    bool space, alphabetic, uppercase, digit;
  };
  const Case cases[] = {
      {U' ', true, false, false, false},
      {U'\u00A0', true, false, false, false},   // no-break space
      {U'\u2007', true, false, false, false},   // figure space
      {U'\u180E', false, false, false, false},  // Mongolian vowel separator: no longer a space
      {U'\u200B', false, false, false, false},  // zero-width space
      {U'a', false, true, false, false},
      {U'\u00C9', false, true, true, false},
      {U'\u0905', false, true, false, false},   // Devanagari letter A
      {U'\u093E', false, true, false, false},   // Devanagari vowel sign AA: Other_Alphabetic
      {U'\u0301', false, false, false, false},  // combining acute: a mark, not a letter
      {U'\u24B6', false, true, true,
       false},  // circled capital A: Other_Uppercase and Other_Alphabetic
      {U'\u2160', false, true, true, false},  // Roman numeral one: Nl, not Nd
      {U'7', false, false, false, true},
      {U'\u0663', false, false, false, true},   // Arabic-Indic three
      {U'\u00B2', false, false, false, false},  // superscript two: No
  };
  for (const Case& c : cases) {
    const auto cp = static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_unicode_space(c.c), c.space) << std::hex << cp;
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic) << std::hex << cp;
    EXPECT_EQ(is_uppercase(c.c), c.uppercase) << std::hex << cp;
    EXPECT_EQ(is_decimal_digit(c.c), c.digit) << std::hex << cp;
  }
  EXPECT_TRUE(is_lowercase(U'\u00DF'));
  EXPECT_FALSE(is_lowercase(U'S'));
  // Marks of all three kinds: nonspacing (acute), spacing (Devanagari AA), enclosing (circle).
  for (const char32_t mark : {U'\u0301', U'\u093E', U'\u20DD'}) EXPECT_TRUE(is_mark(mark));
  // A modifier letter apostrophe and a tilde of its own are not combining.
  for (const char32_t other : {U'e', U'\u02BC', U'~', U'\u00E9'}) EXPECT_FALSE(is_mark(other));
}

TEST(Unicode, NormalisationAndFullCaseMapping) {
  EXPECT_EQ(to_nfd("Jos\u00E9"), "Jose\u0301");
  EXPECT_EQ(to_nfd("\uFB01"), "\uFB01");  // a compatibility ligature stays
  EXPECT_EQ(to_nfkc("Jose\u0301"), "Jos\u00E9");
  EXPECT_EQ(to_nfkc("\uFB01le \u2460 \uFF2A"), "file 1 J");
  EXPECT_EQ(to_upper_full("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(to_lower_full("\u0130stanbul"), "i\u0307stanbul");
  EXPECT_EQ(to_upper_full("istanbul"), "ISTANBUL");  // the root locale, never a dotted capital I
  EXPECT_EQ(to_upper_full("\u01C6"), "\u01C4");
  // Ill-formed input reads as U+FFFD instead of failing.
  EXPECT_EQ(to_upper_full("a\xFF"), "A\uFFFD");
}

// Name tokens fold to plain upper-case ASCII letters: accents go whether precomposed or combining,
// and everything that is not a letter with an ASCII base goes too.
TEST(Unicode, AsciiFoldKeepsOnlyAsciiLettersAfterDecomposition) {
  const std::pair<const char*, const char*> cases[] = {
      {"Jos\u00E9", "JOSE"},
      {"Jose\u0301", "JOSE"},
      {"jos\u00E9", "JOSE"},
      {"Zo\u00EB", "ZOE"},
      {"\u00C5sa", "ASA"},
      {"Fran\u00E7ois", "FRANCOIS"},
      {"O'Brien", "OBRIEN"},
      {"O\u2019Brien", "OBRIEN"},
      {"Anne-Marie", "ANNEMARIE"},
      {"J.", "J"},
      {"van der Berg", "VANDERBERG"},
      {"Stra\u00DFe", "STRAE"},  // no ASCII decomposition: dropped, not spelled out
      {"\u0141ukasz", "UKASZ"},  // stroke letters do not decompose
      {"\u00C6sir", "SIR"},
      {"\uFB01", ""},        // compatibility forms are not decomposed canonically
      {"\uFF2A\uFF4F", ""},  // nor full-width letters
      {"\u0130", "I"},
      {"12-34/5", ""},
      {"", ""},
      {"\u041E\u043B\u044C\u0433\u0430", ""},  // Cyrillic
  };
  for (auto [in, out] : cases) EXPECT_EQ(ascii_fold(in), out) << in;
}

// Long texts reach ICU in pieces; the pieces join back to the text, respect the size and cut before
// a space where there is one, else between characters.
TEST(Unicode, PiecesCutBeforeSpacesOrBetweenCharacters) {
  struct Case {
    std::string text;
    size_t piece_bytes;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"short", 16, {"short"}},
      {"", 4, {""}},
      {"aaaa bbbb cccc", 6, {"aaaa", " bbbb", " cccc"}},
      {"\u00E9\u00E9\u00E9", 3, {"\u00E9", "\u00E9", "\u00E9"}},
      {"ab\U0001F600cd", 4, {"ab", "\U0001F600", "cd"}},
      {"x\n\u03A3\u0391\u03A3 y", 7, {"x", "\n\u03A3\u0391\u03A3", " y"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> got = unicode_pieces(c.text, c.piece_bytes);
    EXPECT_EQ(got, c.pieces) << c.text;
    std::string joined;
    for (std::string_view p : got) joined += p;
    EXPECT_EQ(joined, c.text);
  }
}

}  // namespace
}  // namespace velmora::types
