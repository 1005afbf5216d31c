// Glyph-name rules, the built-in encodings, UTF-16 and PDF text strings.
#include "pdf/content/glyphnames.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::pdf {
namespace {

using fonts::BaseEncoding;
using fonts::encoding_char;
using fonts::encoding_glyph_name;
using fonts::font_glyph_to_unicode;
using fonts::glyph_name_to_unicode;
using fonts::glyph_names_of_font;
using fonts::GlyphNames;

// Each row pins one step of the lookup. A suffix after "." is dropped first, so "f_f_i.liga" still
// reads as a ligature, and any other "_" name reads by its first part, so "T_h" gives T and "_x",
// whose first part is empty, gives nothing. Numbers are decimal: "a11" is 11, or 0x0B. A lone
// digit after "a" is refused although plain "1" is accepted.
TEST(GlyphNameTest, RulesInOrder) {
  struct Case {
    const char* name;
    // Empty means the name has no Unicode value. The numeric rows reach it at 0, at 55296 (0xD800,
    // the first surrogate) and at 1114112 (0x110000, one past the last code point).
    std::optional<char32_t> want;
  };
  const Case cases[] = {
      // uniXXXX: exactly four hex digits; 0 and surrogates give nothing.
      {"uni0041", U'A'}, {"uni20AC", 0x20AC}, {"uni20ac", 0x20AC}, {"uni0000", std::nullopt},
      {"uniD800", std::nullopt}, {"uniFB03", 0xFB03},
      // uXXXX to uXXXXXX.
      {"u1F600", 0x1F600}, {"u10FFFF", 0x10FFFF}, {"u110000", std::nullopt}, {"u0041", U'A'},
      {"uD83D", std::nullopt}, {"u00000", std::nullopt},
      // Ligature names and other "_" names.
      {"f_f", 0xFB00}, {"f_i", 0xFB01}, {"f_l", 0xFB02}, {"f_f_i", 0xFB03}, {"f_f_l", 0xFB04},
      {"f_f_i.liga", 0xFB03}, {"T_h", U'T'}, {"_x", std::nullopt}, {"uni0041_uni0042", U'A'},
      // Suffixes after ".".
      {"a.sc", U'a'}, {"A.swash", U'A'}, {".notdef", std::nullopt}, {".null", std::nullopt},
      {"", std::nullopt},
      // Single letters, the table, and names outside it.
      {"g", U'g'}, {"Z", U'Z'}, {"mu", 0xB5}, {"micro", 0xB5}, {"hyphen", U'-'}, {"minus", 0x2212},
      {"nbspace", 0xA0}, {"at", U'@'}, {"Euro", 0x20AC}, {"fraction", 0x2044}, {"ring", 0x2DA},
      {"dotlessi", 0x131}, {"quotesingle", U'\''}, {"grave", U'`'}, {"ff", 0xFB00}, {"ffi", 0xFB03},
      {"ffl", 0xFB04}, {"zero", U'0'}, {"Delta", std::nullopt}, {"Mu", std::nullopt},
      {"EURO", std::nullopt},
      // aNNN (the ZapfDingbats names) and plain numbers.
      {"a65", U'A'}, {"a1", std::nullopt}, {"a11", 0x0B}, {"a202", 0xCA}, {"abc", std::nullopt},
      {"a0", std::nullopt}, {"a4294967296", std::nullopt}, {"a+65", U'A'},
      {"65", U'A'}, {"1", 0x01}, {"+65", U'A'}, {"0", std::nullopt}, {"55296", std::nullopt},
      {"+", std::nullopt}, {"-", std::nullopt}, {"-5", std::nullopt}, {"1114112", std::nullopt},
  };
  // The name is printed on failure because all rows share this one check.
  for (const Case& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.want) << c.name;
}

// The name table and the character table are asked separately for the same codes, so a change to
// one that forgets the other shows up here.
TEST(EncodingTest, WinAnsiAndMacRoman) {
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kWinAnsi, 0x80), "Euro");
  EXPECT_EQ(encoding_char(BaseEncoding::kWinAnsi, 0x80), char32_t{0x20AC});
  EXPECT_EQ(encoding_char(BaseEncoding::kWinAnsi, 0x91), char32_t{0x2018});
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kWinAnsi, 0x27), "quotesingle");
  // Codes 0xA0 and 0xAD reuse the names of 0x20 and 0x2D, so a glyph name does not lead back to a
  // single code.
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kWinAnsi, 0xA0), "space");
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kWinAnsi, 0xAD), "hyphen");
  // Unassigned codes must answer in both tables: no character, and an empty name rather than a
  // placeholder such as ".notdef".
  for (uint8_t code : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
    // The cast to int makes the failure message show a number, since a uint8_t prints as a
    // character.
    EXPECT_EQ(encoding_char(BaseEncoding::kWinAnsi, code), std::nullopt) << int{code};
    EXPECT_EQ(encoding_glyph_name(BaseEncoding::kWinAnsi, code), "") << int{code};
  }
  EXPECT_EQ(encoding_char(BaseEncoding::kMacRoman, 0xCA), char32_t{0x20});
  // Code 0xDB is the currency sign U+00A4 here, not the Euro sign; the name check at the end of
  // the test holds the other table to the same choice.
  EXPECT_EQ(encoding_char(BaseEncoding::kMacRoman, 0xDB), char32_t{0xA4});
  EXPECT_EQ(encoding_char(BaseEncoding::kMacRoman, 0x80), char32_t{0xC4});
  EXPECT_EQ(encoding_char(BaseEncoding::kMacRoman, 0xDE), char32_t{0xFB01});
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kMacRoman, 0xDB), "currency");
}

TEST(EncodingTest, StandardEncodingText) {
  // The quote codes are swapped around: 0x27 and 0x60 give the curly quotes, while the straight
  // ones sit at 0xA9 and 0xC1.
  const std::pair<uint8_t, char32_t> rows[] = {{0x27, 0x2019}, {0x60, 0x2018}, {0xA9, 0x27},   {0xC1, 0x60},
                                               {0xAE, 0xFB01}, {0xAF, 0xFB02}, {0xA4, 0x2044}, {0xB4, 0xB7},
                                               {0x41, U'A'},   {0x2D, U'-'},   {0x7E, U'~'},   {0xD0, 0x2014}};
  for (const auto& [code, want] : rows) EXPECT_EQ(encoding_char(BaseEncoding::kStandard, code), want) << int{code};
  // Outside the two quote codes, printable ASCII maps to itself. The counter is an int, and is
  // narrowed only for the call.
  for (int c = 0x20; c <= 0x7E; ++c) {
    if (c == 0x27 || c == 0x60) continue;
    EXPECT_EQ(encoding_char(BaseEncoding::kStandard, static_cast<uint8_t>(c)), char32_t(c)) << c;
  }
  // Gaps inside the upper half are sampled as well as the control codes, so a fallback that
  // returned the code itself would fail.
  for (uint8_t code : {0x00, 0x1F, 0x7F, 0xA0, 0xB0, 0xB5, 0xBE, 0xC0, 0xC9, 0xCC, 0xD1, 0xE0, 0xE2, 0xE4, 0xE7,
                       0xEC, 0xF0, 0xF2, 0xF4, 0xF6, 0xF7, 0xFC, 0xFF}) {
    EXPECT_EQ(encoding_char(BaseEncoding::kStandard, code), std::nullopt) << int{code};
  }
}

// Chains two lookups, code to name and name to text. Code 0x2A is named "a11", and the general
// rule reads that as decimal 11, a control character, not as the dingbat the glyph shows.
TEST(EncodingTest, ZapfDingbatsNamesReadThroughTheNumericRule) {
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kZapfDingbats, 0x20), "space");
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kZapfDingbats, 0x2A), "a11");
  EXPECT_EQ(glyph_name_to_unicode(encoding_glyph_name(BaseEncoding::kZapfDingbats, 0x2A)), char32_t{0x0B});
  // 0xCA is decimal 202, so the name found for code 0x23 must carry that number.
  EXPECT_EQ(glyph_name_to_unicode(encoding_glyph_name(BaseEncoding::kZapfDingbats, 0x23)), char32_t{0xCA});
  EXPECT_EQ(glyph_name_to_unicode(encoding_glyph_name(BaseEncoding::kZapfDingbats, 0x21)), std::nullopt);  // a1
  EXPECT_EQ(encoding_glyph_name(BaseEncoding::kSymbol, 0x61), "alpha");
}

// The same name reads differently by font kind: "a71" is U+25CF in ZapfDingbats, G (decimal 71) in
// a text font and U+FFFD in Symbol. For the two symbol kinds an unreadable name gives U+FFFD,
// where a text font gives an empty result.
TEST(GlyphNameTest, SymbolFontsReadTheirOwnNames) {
  struct Case {
    std::string_view name;
    // Selects which name table is consulted before the general rules.
    GlyphNames names;
    std::optional<char32_t> want;
  };
  const Case cases[] = {
      {"a71", GlyphNames::kZapfDingbats, 0x25CF},
      {"a71", GlyphNames::kText, U'G'},
      {"a11", GlyphNames::kZapfDingbats, 0x261B},
      {"a191", GlyphNames::kZapfDingbats, 0x27BE},
      {"a71.alt", GlyphNames::kZapfDingbats, 0x25CF},
      {"a999", GlyphNames::kZapfDingbats, 0xFFFD},
      {"a7", GlyphNames::kSymbol, 0xFFFD},
      {"9", GlyphNames::kZapfDingbats, 0xFFFD},
      {"uni0007", GlyphNames::kZapfDingbats, 0xFFFD},
      {"uni2022", GlyphNames::kZapfDingbats, 0x2022},
      {"A", GlyphNames::kZapfDingbats, U'A'},
      {"space", GlyphNames::kZapfDingbats, U' '},
      {".notdef", GlyphNames::kSymbol, 0xFFFD},
      {"alpha", GlyphNames::kSymbol, 0x03B1},
      {"alpha", GlyphNames::kText, std::nullopt},
      {"Euro", GlyphNames::kSymbol, 0x20AC},
      {"bullet", GlyphNames::kSymbol, 0x2022},
      {"a71", GlyphNames::kSymbol, 0xFFFD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font_glyph_to_unicode(c.name, c.names), c.want)
        << c.name << " " << static_cast<int>(c.names);
  }
  EXPECT_EQ(glyph_names_of_font("ZapfDingbats"), GlyphNames::kZapfDingbats);
  // A subset tag of six capitals and "+" is removed before the name is compared. "ABC+" in the
  // last check is too short to be such a tag, so that font stays a text font.
  EXPECT_EQ(glyph_names_of_font("ABCDEF+ZapfDingbats"), GlyphNames::kZapfDingbats);
  EXPECT_EQ(glyph_names_of_font("SymbolMT"), GlyphNames::kSymbol);
  EXPECT_EQ(glyph_names_of_font("Helvetica"), GlyphNames::kText);
  EXPECT_EQ(glyph_names_of_font("ABC+Symbol"), GlyphNames::kText);
}

// The explicit lengths keep the zero bytes, at which a plain C string would end.
TEST(Utf16Test, DecodeUtf16be) {
  // A pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(cmap::decode_utf16be(std::string("\xD8\x3D\xDE\x00", 4)), "\U0001F600");
  // Only the unpaired unit is replaced; the unit after it is still read as A.
  EXPECT_EQ(cmap::decode_utf16be(std::string("\xD8\x3D\x00\x41", 4)), "\uFFFD" "A");
  // An odd last byte is half a unit and is dropped without a replacement character.
  EXPECT_EQ(cmap::decode_utf16be(std::string("\x00\x41\x00", 3)), "A");
  EXPECT_EQ(cmap::decode_utf16be(std::string("\xDE\x00\xD8\x3D", 4)), "\uFFFD\uFFFD");  // reversed pair
  EXPECT_EQ(cmap::decode_utf16be(std::string("\x00\x00", 2)), std::string(1, '\0'));
  EXPECT_EQ(cmap::decode_utf16be(""), "");
}

// The leading bytes choose the decoder: FE FF for big-endian UTF-16, FF FE for little-endian, EF
// BB BF for UTF-8, and PDFDocEncoding when none matches. The mark itself does not appear in the
// result.
TEST(TextStringTest, ByteOrderMarksAndPdfDocEncoding) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  // Literals are split after some escapes because \x takes as many hex digits as follow: "\x00e"
  // would be one character, not a zero byte and an e.
  const Case cases[] = {
      {std::string("\xFE\xFF\x00H\x00i", 6), "Hi"},
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},
      {std::string("\xFE\xFF\xD8\x3D", 4), "\uFFFD"},
      {std::string("\xFF\xFEH\x00i\x00", 6), "Hi"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600"},
      // A language tag (ESC "en" ESC) is not text.
      {std::string("\xFE\xFF\x00\x1B\x00" "e\x00n\x00\x1B\x00X", 12), "X"},
      {std::string("\xEF\xBB\xBFZ\xC3\xA9\xFF", 7), "Z\u00E9\uFFFD"},
      {"Plain (ASCII)", "Plain (ASCII)"},
      {"\x80\x84\xA0\x93", "\u2022\u2014\u20AC\uFB01"},
      {"\x18\x1F", "\u02D8\u02DC"},
      {"\xE9", "\u00E9"},
      {"\x9F\xAD\x7F", "\uFFFD\uFFFD\uFFFD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text_string(c.bytes), c.want);
}

TEST(Utf8Test, AppendUtf8ReplacesNonScalars) {
  // One string collects every call, which also shows that the function appends and does not clear
  // what is there.
  std::string out;
  fonts::append_utf8(out, U'A');
  fonts::append_utf8(out, 0xE9);
  fonts::append_utf8(out, 0x20AC);
  fonts::append_utf8(out, 0x1F600);
  // A surrogate and a value past 0x10FFFF each add U+FFFD, so the output stays valid UTF-8.
  fonts::append_utf8(out, 0xD800);
  fonts::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "A\u00E9\u20AC\U0001F600\uFFFD\uFFFD");
}

}  // namespace
}  // namespace velmora::pdf
