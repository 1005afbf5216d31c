// Glyph-code decoding: the choice of reading, single bytes through WinAnsi/MacRoman and code maps, advances of
// simple and standard-14 fonts, Identity-H, ToUnicode splitting and clean-up (a surrogate pair from a bfrange),
// and CJK fonts read by their CMap's code space with text from ToUnicode.
#include "pdf/content/glyphdecode.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "font_fixtures.h"
#include "pdf/content/cmap.h"
#include "pdf/content/fontmap.h"
#include "pdf/objmodel/loader.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::fonts {
namespace {

using namespace testing;

std::shared_ptr<const cmap::CMap> to_unicode(std::string_view body) {
  auto cm = cmap::parse_cmap(body);
  EXPECT_TRUE(cm.has_value());
  return cm ? std::make_shared<const cmap::CMap>(std::move(*cm)) : nullptr;
}

std::vector<uint32_t> lengths(const std::vector<DecodedCode>& codes) {
  std::vector<uint32_t> out;
  for (const auto& c : codes) out.push_back(c.code_len);
  return out;
}

TEST(GlyphDecodeTest, EmptyStringGivesNoCodesInEveryMode) {
  FontResource simple;
  FontResource identity;
  identity.two_byte = true;
  identity.encoding_name = "Identity-H";
  FontResource named;
  named.two_byte = named.named_cmap = true;
  named.encoding_name = "Foo";
  for (const FontResource* f : {&simple, &identity, &named}) EXPECT_TRUE(f->decode_glyph_codes("").empty());
}

TEST(GlyphDecodeTest, SingleByteEncodings) {
  FontResource win;
  win.encoding_name = "WinAnsiEncoding";
  FontResource mac;
  mac.encoding_name = "MacRomanEncoding";
  FontResource mapped;
  mapped.code_map.emplace();
  mapped.code_map->set(0x41, 0x0001);
  mapped.code_map_fallback.emplace();
  mapped.code_map_fallback->set(0x05, 0x2022);
  struct Case {
    const FontResource* font;
    uint8_t byte;
    char32_t want;
  };
  const Case cases[] = {
      {&win, 0x80, 0x20AC}, {&win, 0x81, 0xFFFD}, {&win, 0x05, 0xFFFD}, {&win, 0x9F, 0x0178}, {&win, 0xE9, 0xE9},
      {&mac, 0xCA, 0x0020}, {&mac, 0xDB, 0x00A4}, {&mac, 0x80, 0x00C4}, {&mac, 0x7F, 0xFFFD},
      {&mapped, 0x41, 0x0001},  // a code_map entry wins whatever it holds
      {&mapped, 0x05, 0x2022},  // the fallback answers a control base value
      {&mapped, 0x06, 0xFFFD},
  };
  for (const auto& c : cases) EXPECT_EQ(c.font->decode_byte(c.byte), c.want) << int(c.byte);
  auto codes = win.decode_glyph_codes("\x80" "A");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], (DecodedCode{"\xE2\x82\xAC", 1, 0.5, 0x80}));
  EXPECT_EQ(codes[1].text, "A");
}

TEST(GlyphDecodeTest, SimpleFontAdvances) {
  FontResource f;
  f.first_char = 32;
  f.widths = {250, 333, 500};
  EXPECT_DOUBLE_EQ(f.glyph_advance_em(33), 0.333);
  EXPECT_DOUBLE_EQ(f.glyph_advance_em(31), 0.5);  // outside, nothing else known
  f.missing_width = 250;
  EXPECT_DOUBLE_EQ(f.glyph_advance_em(40), 0.25);
  f.missing_width = 0;
  f.base_font = "Helvetica";
  EXPECT_DOUBLE_EQ(f.glyph_advance_em(0x41), 0.667);  // outside /Widths: the Helvetica table
  EXPECT_DOUBLE_EQ(f.glyph_advance_em(5), 0.5);
  FontResource bare;
  for (int b : {0, 65, 255}) EXPECT_EQ(bare.glyph_advance_em(static_cast<uint8_t>(b)), 0.5);
}

TEST(GlyphDecodeTest, StandardFourteenAdvancesWithoutWidths) {
  struct Case {
    const char* base;
    uint8_t byte;
    double want;
  };
  const Case cases[] = {
      {"Helvetica", ' ', 0.278},         {"Helvetica", 'A', 0.667},      {"Helvetica-Oblique", 'a', 0.556},
      {"Helvetica-Bold", 'A', 0.722},    {"Times-Roman", 'A', 0.722},    {"Times-Roman", 'a', 0.444},
      {"ABCDEF+Times-Roman", '\'', 0.18}, {"Times-Bold", 'A', 0.722},     {"Courier", 'W', 0.6},
      {"Courier-BoldOblique", 'i', 0.6}, {"Arial,Bold", 'A', 0.5},  // not a standard name: no table
  };
  for (const auto& c : cases) {
    FontResource f;  // built by hand: no system face, the table alone
    f.base_font = c.base;
    EXPECT_DOUBLE_EQ(f.glyph_advance_em(c.byte), c.want) << c.base << " " << c.byte;
  }
  // Through parsing, a standard font without /Widths measures the same
  // whether or not the platform has a system face for it.
  TestDoc t;
  auto helv = parse_font(t.doc, dobj({{"Subtype", nm("Type1")}, {"BaseFont", nm("Helvetica")}}));
  ASSERT_TRUE(helv);
  auto codes = helv->decode_glyph_codes("Aa ");
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_NEAR(codes[0].advance, 0.667, 1e-9);
  EXPECT_NEAR(codes[1].advance, 0.556, 1e-9);
  EXPECT_NEAR(codes[2].advance, 0.278, 1e-9);
}

TEST(GlyphDecodeTest, IdentityH) {
  FontResource f;
  f.two_byte = true;
  f.encoding_name = "Identity-H";
  auto g2u = std::make_shared<GidToUnicode>(GidToUnicode{{0x41, U'A'}, {0x43, 0x0003}});
  f.gid_to_unicode = g2u;
  f.cid_widths = std::make_shared<const std::unordered_map<uint32_t, double>>(
      std::unordered_map<uint32_t, double>{{0x41, 600}, {0x42, 300}});
  EXPECT_EQ(decode_mode(f), DecodeMode::kIdentity);
  auto codes = f.decode_glyph_codes(bytes({0x00, 0x41, 0x42}));
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], (DecodedCode{"A", 2, 0.6, 0x00}));
  EXPECT_EQ(codes[1], (DecodedCode{"\xEF\xBF\xBD", 1, 0.3, 0x42}));
  auto ctrl = f.decode_glyph_codes(bytes({0x00, 0x43, 0x00, 0x44}));
  EXPECT_EQ(text_of(ctrl), "\xEF\xBF\xBD\xEF\xBF\xBD");  // a control character or no entry gives U+FFFD
  EXPECT_DOUBLE_EQ(ctrl[1].advance, 1.0);                 // /DW
  // CIDToGIDMap: the width is looked up by code, the text by glyph id.
  f.cid_to_gid = std::make_shared<const std::vector<uint16_t>>(std::vector<uint16_t>{0x41});
  auto mapped = f.decode_glyph_codes(bytes({0x00, 0x00, 0x00, 0x42}));
  EXPECT_EQ(mapped[0].text, "A");
  EXPECT_EQ(mapped[1].text, "\xEF\xBF\xBD");  // past the list: glyph 0
  EXPECT_DOUBLE_EQ(mapped[1].advance, 0.3);
}

TEST(GlyphDecodeTest, ToUnicodeSplittingAndCleanUp) {
  FontResource f;
  f.to_unicode = to_unicode(
      "2 beginbfchar <01> <0041> <0102> <0042> endbfchar\n"
      "4 beginbfchar <03> <0009> <04> <0001> <05> <00660069> <06> <000E> endbfchar\n");
  f.code_map.emplace();
  f.code_map->set(0x04, U'x');  // the fallback text of code 04
  EXPECT_EQ(decode_mode(f), DecodeMode::kToUnicode);
  auto codes = f.decode_glyph_codes(bytes({0x01, 0x02, 0x01, 0x03, 0x04, 0x05, 0x07}));
  EXPECT_EQ(lengths(codes), (std::vector<uint32_t>{2, 1, 1, 1, 1, 1}));  // longest key first
  std::vector<std::string> texts;
  for (const auto& c : codes) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"B", "A", " ", "x", "fi", "\xEF\xBF\xBD"}));
  EXPECT_DOUBLE_EQ(codes[0].advance, 1.0);  // two bytes: /W by value 0x0102, else /DW
  EXPECT_DOUBLE_EQ(codes[1].advance, 0.5);  // one byte: the simple-font advance
}

TEST(GlyphDecodeTest, ToUnicodeBfrangeToASurrogatePair) {
  FontResource f;
  f.two_byte = true;
  f.encoding_name = "Identity-H";
  f.to_unicode = to_unicode(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0010> <0012> <D83DDE00> endbfrange\n");
  auto codes = f.decode_glyph_codes(bytes({0x00, 0x10, 0x00, 0x12, 0x00, 0x20}));
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].text, "\xF0\x9F\x98\x80");  // U+1F600
  EXPECT_EQ(codes[1].text, "\xF0\x9F\x98\x82");  // U+1F602: the low surrogate counts up
  EXPECT_EQ(codes[2].text, "\xEF\xBF\xBD");      // unmapped: a code-space-long code, glyph text
  EXPECT_EQ(lengths(codes), (std::vector<uint32_t>{2, 2, 2}));
}

Object cjk_font(TestDoc& t, std::string_view encoding, std::optional<std::string> tounicode, Object w) {
  Dictionary cid = dict({{"Subtype", nm("CIDFontType0")},
                         {"BaseFont", nm("KozMinPr6N-Regular")},
                         {"CIDSystemInfo", dobj({{"Registry", Object(String{"Adobe"})},
                                                 {"Ordering", Object(String{"Japan1"})},
                                                 {"Supplement", num(6)}})},
                         {"DW", num(1000)},
                         {"W", std::move(w)}});
  Dictionary font = dict({{"Subtype", nm("Type0")},
                          {"BaseFont", nm("KozMinPr6N-Regular-90ms-RKSJ-H")},
                          {"Encoding", nm(encoding)},
                          {"DescendantFonts", arr({t.ref(Object(std::move(cid)))})}});
  if (tounicode) font.set("ToUnicode", t.ref(stream(*tounicode)));
  return Object(std::move(font));
}

TEST(GlyphDecodeTest, CjkPredefinedCMapIsSplitByItsCodeSpaceWithToUnicodeText) {
  // Shift-JIS: "A", HIRAGANA A (82 A0), half-width katakana A (B1), KANJI (88 9F).
  TestDoc t;
  auto f = parse_font(t.doc, cjk_font(t, "90ms-RKSJ-H",
                                      bfchar_cmap({{"41", "0041"}, {"82A0", "3042"}, {"B1", "FF71"}, {"889F", "4E9C"}},
                                                  "<00> <80>\n<8140> <9FFC>\n<A0> <DF>\n<E040> <FCFC>"),
                                      arr({})));
  ASSERT_TRUE(f);
  EXPECT_EQ(decode_mode(*f), DecodeMode::kCMap);
  auto codes = f->decode_glyph_codes(bytes({0x41, 0x82, 0xA0, 0xB1, 0x88, 0x9F, 0x82, 0xA2}));
  EXPECT_EQ(lengths(codes), (std::vector<uint32_t>{1, 2, 1, 2, 2}));
  EXPECT_EQ(text_of(codes), "A\xE3\x81\x82\xEF\xBD\xB1\xE4\xBA\x9C\xEF\xBF\xBD");  // A あ ｱ 亜, then unmapped
  // The code -> CID table of a predefined CMap is not built in: /DW, half
  // of it for one-byte codes.
  EXPECT_DOUBLE_EQ(codes[0].advance, 0.5);
  EXPECT_DOUBLE_EQ(codes[1].advance, 1.0);
  EXPECT_EQ(codes[3].first_byte, 0x88);
}

TEST(GlyphDecodeTest, UnicodeCMapsSpellTheirOwnText) {
  TestDoc t;
  // Bytes 41 27 were once read as two Latin bytes; under UniGB-UCS2-H they
  // are one code, U+4127.
  auto ucs2 = parse_font(t.doc, cjk_font(t, "UniGB-UCS2-H", std::nullopt, arr({})));
  ASSERT_TRUE(ucs2);
  auto codes = ucs2->decode_glyph_codes(bytes({0x41, 0x27, 0x4E, 0x2D, 0x00, 0x41, 0x00, 0x09}));
  EXPECT_EQ(lengths(codes), (std::vector<uint32_t>{2, 2, 2, 2}));
  EXPECT_EQ(text_of(codes), "\xE4\x84\xA7\xE4\xB8\xAD" "A ");
  EXPECT_DOUBLE_EQ(codes[1].advance, 1.0);
  EXPECT_DOUBLE_EQ(codes[2].advance, 0.5);  // Latin under a CJK collection: half of /DW
  auto utf16 = parse_font(t.doc, cjk_font(t, "UniJIS-UTF16-H", std::nullopt, arr({})));
  EXPECT_EQ(text_of(utf16->decode_glyph_codes(bytes({0xD8, 0x3D, 0xDE, 0x00}))), "\xF0\x9F\x98\x80");
  // A ToUnicode entry wins over the code's own spelling.
  auto both = parse_font(t.doc, cjk_font(t, "UniJIS-UCS2-H", bfchar_cmap({{"4E2D", "0058"}}), arr({})));
  EXPECT_EQ(text_of(both->decode_glyph_codes(bytes({0x4E, 0x2D, 0x4E, 0x2E}))), "X\xE4\xB8\xAE");
}

TEST(GlyphDecodeTest, EmbeddedCMapGivesCidsForWidthsAndGlyphs) {
  TestDoc t;
  Object cmap_stream = t.ref(stream(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 begincidrange <0100> <01FF> 10 endcidrange\n"));
  Dictionary cid = dict({{"Subtype", nm("CIDFontType2")}, {"W", arr({num(10), arr({num(250), num(750)})})}});
  auto f = parse_font(t.doc, dobj({{"Subtype", nm("Type0")},
                                   {"Encoding", cmap_stream},
                                   {"DescendantFonts", arr({t.ref(Object(std::move(cid)))})}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(decode_mode(*f), DecodeMode::kCMap);
  auto codes = f->decode_glyph_codes(bytes({0x01, 0x00, 0x01, 0x01, 0x05, 0x00}));
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_DOUBLE_EQ(codes[0].advance, 0.25);  // CID 10
  EXPECT_DOUBLE_EQ(codes[1].advance, 0.75);  // CID 11
  EXPECT_DOUBLE_EQ(codes[2].advance, 1.0);   // CID 0: /DW
}

TEST(GlyphDecodeTest, UnknownNamedCMapWithoutToUnicodeReadsStandardEncoding) {
  FontResource f;
  f.two_byte = f.named_cmap = true;
  f.encoding_name = "NoSuchCMap-H";
  auto codes = f.decode_glyph_codes("A'");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], (DecodedCode{"A", 1, 0.722, 'A'}));
  EXPECT_EQ(codes[1], (DecodedCode{"\xE2\x80\x99", 1, 0.333, '\''}));
  f.to_unicode = to_unicode(bfchar_cmap({{"4127", "4E2D"}}));
  EXPECT_EQ(text_of(f.decode_glyph_codes("A'")), "\xE4\xB8\xAD");  // ToUnicode is not ignored
}

// pdftotext's text of a file, or nothing when it cannot be run.
std::optional<std::string> pdftotext(const std::filesystem::path& file) {
  FILE* pipe = ::popen(("pdftotext -q '" + file.string() + "' - 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

TEST(GlyphDecodeTest, AgreesWithPdftotext) {
  // Each font shows one line; our decoded text of each line must be the
  // line pdftotext reads from the same file.
  velmora::testkit::PdfBuilder b;
  b.add_page();
  Dictionary font_resources;
  auto add_font = [&](std::string_view res, Object font) {
    font_resources.set(std::string(res), Object(b.add_object(std::move(font))));
  };
  add_font("F1", dobj({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm("Helvetica")},
                       {"Encoding", dobj({{"BaseEncoding", nm("WinAnsiEncoding")},
                                          {"Differences", arr({num(1), nm("f_f_i"), nm("a65")})}})}}));
  ObjectId tu = b.add_object(stream(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0010> <0012> <D83DDE00> endbfrange\n"
      "2 beginbfchar <0020> <004A> <0021> <00F6> endbfchar\n"));
  ObjectId cid = b.add_object(dobj({{"Type", nm("Font")}, {"Subtype", nm("CIDFontType2")},
                                    {"BaseFont", nm("Test")},
                                    {"CIDSystemInfo", dobj({{"Registry", Object(String{"Adobe"})},
                                                            {"Ordering", Object(String{"Identity"})},
                                                            {"Supplement", num(0)}})}}));
  add_font("F2", dobj({{"Type", nm("Font")}, {"Subtype", nm("Type0")}, {"BaseFont", nm("Test")},
                       {"Encoding", nm("Identity-H")}, {"DescendantFonts", arr({Object(cid)})},
                       {"ToUnicode", Object(tu)}}));
  b.page_dict().set("Resources", dobj({{"Font", Object(font_resources)}}));
  b.content("BT /F1 12 Tf 72 700 Td (M\\001ller \\200) Tj ET\n"
            "BT /F2 12 Tf 72 650 Td <00200021001000110012> Tj ET");
  const std::string pdf = b.build();
  auto oracle = pdftotext(velmora::testkit::write_temp_file(pdf));
  if (!oracle) GTEST_SKIP() << "pdftotext is not available";

  auto doc = load_from_memory(pdf, LoadOptions{});
  ASSERT_TRUE(doc.has_value());
  auto pages = page_list(*doc);
  ASSERT_TRUE(pages.has_value());
  auto map = fonts_for_page(*doc, pages->front());
  ASSERT_TRUE(map.has_value());
  const std::string line1 = text_of(map->at("F1")->decode_glyph_codes("M\001ller \200"));
  const std::string line2 = text_of(map->at("F2")->decode_glyph_codes(bytes({0, 0x20, 0, 0x21, 0, 0x10, 0, 0x11, 0, 0x12})));
  EXPECT_EQ(line1, "M\xEF\xAC\x83ller \xE2\x82\xAC");
  EXPECT_EQ(line2, "J\xC3\xB6\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82");
  // pdftotext expands ligatures; compare with them expanded. (It reads
  // glyph names such as a65 differently, so none is shown here.)
  auto expand = [](std::string s) {
    for (size_t at; (at = s.find("\xEF\xAC\x83")) != std::string::npos;) s.replace(at, 3, "ffi");
    return s;
  };
  EXPECT_NE(expand(*oracle).find(expand(line1)), std::string::npos) << *oracle;
  EXPECT_NE(oracle->find(line2), std::string::npos) << *oracle;
}

TEST(GlyphDecodeTest, SymbolFontNamesAgreeWithPdftotext) {
  // The base-14 ZapfDingbats and Symbol fonts through their built-in
  // encodings and through /Differences: a71 is a bullet, never the "G" or
  // control character its digits would spell.
  velmora::testkit::PdfBuilder b;
  b.add_page();
  Dictionary font_resources;
  auto add_font = [&](std::string_view res, Object font) {
    font_resources.set(std::string(res), Object(b.add_object(std::move(font))));
  };
  add_font(
      "F1",
      dobj({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm("ZapfDingbats")}}));
  add_font("F2",
           dobj({{"Type", nm("Font")},
                 {"Subtype", nm("Type1")},
                 {"BaseFont", nm("ZapfDingbats")},
                 {"Encoding",
                  dobj({{"Differences", arr({num(0x41), nm("a71"), nm("a11"), nm("a202")})}})}}));
  add_font("F3",
           dobj({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm("Symbol")}}));
  add_font("F4",
           dobj({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm("Helvetica")}}));
  b.page_dict().set("Resources", dobj({{"Font", Object(font_resources)}}));
  b.content(
      "BT /F1 12 Tf 72 700 Td (ln*#!) Tj /F4 12 Tf ( John Smith) Tj ET\n"
      "BT /F2 12 Tf 72 650 Td (ABC) Tj ET\n"
      "BT /F3 12 Tf 72 600 Td (abg\267) Tj ET");
  const std::string pdf = b.build();
  auto oracle = pdftotext(velmora::testkit::write_temp_file(pdf));
  if (!oracle) GTEST_SKIP() << "pdftotext is not available";

  auto doc = load_from_memory(pdf, LoadOptions{});
  ASSERT_TRUE(doc.has_value());
  auto pages = page_list(*doc);
  ASSERT_TRUE(pages.has_value());
  auto map = fonts_for_page(*doc, pages->front());
  ASSERT_TRUE(map.has_value());
  const std::string line1 = text_of(map->at("F1")->decode_glyph_codes("ln*#!")) + " John Smith";
  const std::string line2 = text_of(map->at("F2")->decode_glyph_codes("ABC"));
  const std::string line3 = text_of(map->at("F3")->decode_glyph_codes("abg\267"));
  EXPECT_EQ(line1, "\u25CF\u25A0\u261B\u2703\u2701 John Smith");
  EXPECT_EQ(line2, "\u25CF\u261B\u2703");
  EXPECT_EQ(line3, "\u03B1\u03B2\u03B3\u2022");
  for (const std::string& line : {line1, line2, line3}) {
    EXPECT_NE(oracle->find(line), std::string::npos) << line << " in " << *oracle;
  }
}

}  // namespace
}  // namespace velmora::pdf::fonts
