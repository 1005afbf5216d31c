// Appearance text primitives: WinAnsi bytes and their replacement count,
// literal escaping, /DA parsing (hostile operands never reach a content
// stream as operators), the /DA font with its widths or the standard-14
// fallback, and line wrapping.
#include "pdf/sidechannels/appearance_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/std14_widths.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::bake::appearance {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::number;
using testkit::ref;

TEST(WinAnsiEncodeTest, BytesAndReplacements) {
  struct Case {
    std::string_view in;
    std::string_view bytes;
    size_t replaced;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9", "\xE9", 0},      // U+00E9
      {"\xE2\x82\xAC", "\x80", 0},  // U+20AC
      {"\xC5\xB8", "\x9F", 0},      // U+0178
      {"\xCE\xA9", "?", 1},         // U+03A9
      {"a\tb", "a?b", 1},           // a control character
      {"\xC2\x81", "?", 1},         // U+0081 has no glyph in WinAnsi
      {"Zo\xC3\xAB\xE2\x86\x92", "Zo\xEB?", 1},
  };
  for (const Case& c : cases) {
    auto [bytes, replaced] = winansi_encode(c.in);
    EXPECT_EQ(bytes, c.bytes) << c.in;
    EXPECT_EQ(replaced, c.replaced) << c.in;
  }
}

TEST(EscapeLiteralTest, Bytes) {
  EXPECT_EQ(escape_literal(std::string_view("a(b)\\c\x01", 7)), "a\\(b\\)\\\\c\\001");
  EXPECT_EQ(escape_literal("\n\r\x7F\xFF"), "\\n\\r\x7F\xFF");
}

TEST(ParseDaTest, Operators) {
  struct Case {
    std::string_view da;
    std::string_view font;
    float size;
    std::string_view color;
  };
  const std::vector<Case> cases = {
      {"/Helv 12 Tf 0 0 1 rg", "Helv", 12, "0 0 1 rg"},
      {"/F1 x Tf", "F1", 0, "0 g"},
      {"0.5 g /Cour 9.5 Tf 1 0 0 rg", "Cour", 9.5F, "1 0 0 rg"},
      {"", "Helv", 0, "0 g"},
      {"0 0 0 1 k 1 G F2 7 Tf", "Helv", 7, "0 0 0 1 k"},
      {"/F1 nan Tf", "F1", 0, "0 g"},
      // Operands that are not numbers never reach the colour operator.
      {"/F1 12 Tf 1]TJ(x g", "F1", 12, "0 g"},
      {"1 0 0 rg 0 (x) 0 rg", "Helv", 0, "0 g"},
      {"1 0 0 rg inf g", "Helv", 0, "0 g"},
      {"/F#20x 12 Tf", "F x", 12, "0 g"},
  };
  for (const Case& c : cases) {
    DaInfo info = parse_da(c.da);
    EXPECT_EQ(info.font_name, c.font) << c.da;
    EXPECT_EQ(info.size, c.size) << c.da;
    EXPECT_EQ(info.color_op, c.color) << c.da;
  }
}

// What a synthesised appearance writes from a hostile /DA parses back as
// exactly the two operators it means to write.
TEST(ParseDaTest, HostileDaWritesOnlyItsOwnOperators) {
  for (std::string_view da :
       {"/F1 12 Tf 1]TJ(x g", "/F1)Tj 12 Tf 0 0 1 rg", "/A/B<<[ 3 Tf 1 0 0 ET) rg"}) {
    DaInfo info = parse_da(da);
    std::string content = name_token(info.font_name) + " 12 Tf " + info.color_op + "\n";
    auto ops = decode_content_hardened(content);
    ASSERT_TRUE(ops) << da;
    ASSERT_EQ(ops->size(), 2U) << da << " -> " << content;
    EXPECT_EQ((*ops)[0].op, "Tf");
    ASSERT_EQ((*ops)[0].operands.size(), 2U);
    EXPECT_EQ((*ops)[0].operands[0], Object(Name{info.font_name}));
    EXPECT_EQ((*ops)[1].op, info.color_op.substr(info.color_op.rfind(' ') + 1));
  }
  EXPECT_EQ(name_token("F x)"), "/F#20x#29");
}

DaFont resolved_font(Document& doc, const Dictionary& widget, std::string_view name_bytes) {
  auto f = resolve_da_font(doc, widget, name_bytes);
  EXPECT_TRUE(f);
  return f.value_or(DaFont{});
}

TEST(ResolveDaFontTest, FoundFontsAndFallbacks) {
  Document doc;
  doc.objects[{5, 0}] =
      Object(dict_of({{"Type", name("Font")}, {"BaseFont", name("ABCDEF+Helvetica-Bold")}}));
  doc.objects[{6, 0}] = Object(dict_of({{"BaseFont", name("Arial")}}));
  doc.objects[{7, 0}] = Object(dict_of(
      {{"FirstChar", number(65)}, {"Widths", Object(Array{number(250.6), number(-3), ref(8)})}}));
  doc.objects[{8, 0}] = number(70000);
  Dictionary parent = dict_of(
      {{"DR", Object(dict_of(
                  {{"Font",
                    Object(dict_of(
                        {{"HB", ref(5)}, {"Ar", ref(6)}, {"W", ref(7)}, {"Dd", number(1)}}))}}))}});
  Dictionary widget = dict_of({{"Parent", Object(parent)}});

  const std14_widths::WidthTable* bold = std14_widths::standard_widths("Helvetica-Bold");
  DaFont hb = resolved_font(doc, widget, "HB");
  EXPECT_EQ(hb.id, (ObjectId{5, 0}));
  EXPECT_EQ(text_width(hb, "W"), (*bold)['W' - 32]);
  EXPECT_NE(text_width(hb, "W"), text_width(resolved_font(doc, widget, "Ar"), "W"));
  EXPECT_EQ(text_width(resolved_font(doc, widget, "Ar"), "Wi"), 1000U);

  DaFont w = resolved_font(doc, widget, "W");
  EXPECT_EQ(w.first_char, 65);
  EXPECT_EQ(w.widths, (std::vector<uint16_t>{251, 0, 65535}));
  EXPECT_EQ(code_width(w, 'A'), 251);
  EXPECT_EQ(code_width(w, 'B'), 500);  // a 0 entry measures at the missing width
  EXPECT_EQ(code_width(w, '@'), 500);  // below FirstChar
  EXPECT_EQ(code_width(w, 'D'), 500);  // past the table

  const size_t before = doc.objects.size();
  struct Fallback {
    std::string_view name;
    std::string_view base;
  };
  for (const Fallback& f : {Fallback{"ZaDb", "ZapfDingbats"}, Fallback{"Dd", "Helvetica"},
                            Fallback{"TiRo", "Times-Roman"}, Fallback{"Cour", "Courier"}}) {
    DaFont made = resolved_font(doc, widget, f.name);
    const Dictionary* d = doc.find(made.id)->as_dict();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_name("BaseFont"), f.base);
    EXPECT_EQ(d->get_name("Encoding"), "WinAnsiEncoding");
    EXPECT_EQ(d->get_name("Subtype"), "Type1");
    EXPECT_EQ(made.widths.size(), 224U);
  }
  EXPECT_EQ(doc.objects.size(), before + 4);
}

TEST(WrapLinesTest, ParagraphsAndWidths) {
  // Every code 500 wide: a word of n letters at size 10 is 5n wide, a space 5.
  DaFont flat;
  struct Case {
    std::string_view text;
    float width;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one\r\ntwo", 1000, {"one", "two"}},
      {"one\n\n\ntwo  \n", 1000, {"one", "two"}},
      {"", 1000, {""}},
      {" \t \n ", 1000, {""}},
      {"aa bb cc", 25, {"aa bb", "cc"}},  // 10 + 5 + 10 fits exactly
      {"aa bb cc", 24.9F, {"aa", "bb", "cc"}},
      {"aaaaaaaa b", 20, {"aaaaaaaa", "b"}},  // too wide for the line, kept whole
      {"  lead   gap", 1000, {"lead gap"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_lines(c.text, flat, 10, c.width), c.want) << c.text;
}

}  // namespace
}  // namespace velmora::pdf::bake::appearance
