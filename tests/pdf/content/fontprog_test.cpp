// Embedded font programs, over small TrueType faces written by the test: Unicode glyph maps, advances, face
// metrics, the subtable and glyph-name rules of the control-code map, and the choice of descriptor program.
#include "pdf/content/fontprog.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "font_fixtures.h"
#include "pdf/content/glyphdecode.h"

namespace velmora::pdf::fonts {
namespace {

using namespace testing;

// A TrueType face as far as the reader looks: head, hhea, maxp, hmtx, empty
// glyphs, format 4 cmap subtables, post format 2 glyph names, an empty name table.
struct TtfSpec {
  uint16_t upem = 1000;
  int16_t ascender = 900;
  int16_t descender = -300;
  std::vector<uint16_t> advances = {500};   // one per glyph; glyph 0 is .notdef
  std::vector<std::string> names = {".notdef"};
  struct Subtable {
    uint16_t platform;
    uint16_t encoding;
    std::map<uint16_t, uint16_t> map;  // code -> glyph
  };
  std::vector<Subtable> subtables;
};

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xFFFF);
}

std::string format4(const std::map<uint16_t, uint16_t>& map) {
  std::vector<std::pair<uint16_t, uint16_t>> segs(map.begin(), map.end());
  segs.emplace_back(0xFFFF, 0);
  const auto n = static_cast<uint16_t>(segs.size());
  std::string s;
  put16(s, 4);
  put16(s, 16 + 8 * n);
  put16(s, 0);
  put16(s, 2 * n);
  uint16_t range = 1, selector = 0;
  while (range * 2 <= n) range *= 2, ++selector;
  put16(s, 2 * range);
  put16(s, selector);
  put16(s, 2 * n - 2 * range);
  for (auto [code, g] : segs) put16(s, code);
  put16(s, 0);
  for (auto [code, g] : segs) put16(s, code);
  for (auto [code, g] : segs) put16(s, code == 0xFFFF ? 1 : static_cast<uint16_t>(g - code));
  for (size_t i = 0; i < segs.size(); ++i) put16(s, 0);
  return s;
}

std::string build_ttf(const TtfSpec& spec) {
  const auto glyphs = static_cast<uint16_t>(spec.advances.size());
  std::map<std::string, std::string> tables;
  std::string head;
  put32(head, 0x00010000);
  put32(head, 0x00010000);
  put32(head, 0);
  put32(head, 0x5F0F3CF5);
  put16(head, 0);
  put16(head, spec.upem);
  for (int i = 0; i < 4; ++i) put32(head, 0);  // created, modified
  for (int i = 0; i < 4; ++i) put16(head, 0);  // bounding box
  put16(head, 0);
  put16(head, 8);
  put16(head, 2);
  put16(head, 0);  // short loca
  put16(head, 0);
  tables["head"] = head;
  std::string hhea;
  put32(hhea, 0x00010000);
  put16(hhea, static_cast<uint16_t>(spec.ascender));
  put16(hhea, static_cast<uint16_t>(spec.descender));
  put16(hhea, 0);
  put16(hhea, 2048);
  for (int i = 0; i < 3; ++i) put16(hhea, 0);
  put16(hhea, 1);
  for (int i = 0; i < 7; ++i) put16(hhea, 0);  // run, offset, 4 reserved, metric data format
  put16(hhea, glyphs);
  tables["hhea"] = hhea;
  std::string maxp;
  put32(maxp, 0x00010000);
  put16(maxp, glyphs);
  for (int i = 0; i < 13; ++i) put16(maxp, i == 4 ? 2 : 0);
  tables["maxp"] = maxp;
  std::string hmtx;
  for (uint16_t a : spec.advances) put16(hmtx, a), put16(hmtx, 0);
  tables["hmtx"] = hmtx;
  std::string loca;
  for (int i = 0; i <= glyphs; ++i) put16(loca, 0);
  tables["loca"] = loca;
  tables["glyf"] = std::string(4, '\0');
  std::string cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<uint16_t>(spec.subtables.size()));
  std::string bodies;
  const uint32_t base = 4 + 8 * static_cast<uint32_t>(spec.subtables.size());
  for (const auto& sub : spec.subtables) {
    put16(cmap, sub.platform);
    put16(cmap, sub.encoding);
    put32(cmap, base + static_cast<uint32_t>(bodies.size()));
    bodies += format4(sub.map);
  }
  tables["cmap"] = cmap + bodies;
  std::string post;
  put32(post, 0x00020000);
  for (int i = 0; i < 7; ++i) put32(post, 0);
  put16(post, glyphs);
  std::string strings;
  for (uint16_t g = 0; g < glyphs; ++g) {
    put16(post, g == 0 ? 0 : static_cast<uint16_t>(258 + g - 1));
    if (g > 0) strings += static_cast<char>(spec.names[g].size()) + spec.names[g];
  }
  tables["post"] = post + strings;
  std::string name;
  put16(name, 0);
  put16(name, 0);
  put16(name, 6);
  tables["name"] = name;

  std::string out;
  const auto n = static_cast<uint16_t>(tables.size());
  put32(out, 0x00010000);
  put16(out, n);
  put16(out, 128);
  put16(out, 3);
  put16(out, n * 16 - 128);
  uint32_t offset = 12 + 16 * n;
  std::string data;
  for (const auto& [tag, body] : tables) {
    out += tag;
    put32(out, 0);
    put32(out, offset + static_cast<uint32_t>(data.size()));
    put32(out, static_cast<uint32_t>(body.size()));
    data += body;
    while (data.size() % 4 != 0) data += '\0';
  }
  return out + data;
}

TtfSpec three_glyphs(std::string n1, std::string n2) {
  TtfSpec s;
  s.advances = {500, 600, 700};
  s.names = {".notdef", std::move(n1), std::move(n2)};
  return s;
}

TEST(FontProgTest, FaceMapsAdvancesAndMetrics) {
  TtfSpec s = three_glyphs("A", "Alpha");
  s.upem = 2048;
  s.advances = {1024, 1229, 2048};
  s.ascender = 1843;
  s.descender = -410;
  s.subtables = {{3, 1, {{0x41, 1}, {0x391, 1}, {0x42, 2}}}};
  EmbeddedProgram p = read_face_program(build_ttf(s), kFlagNonsymbolic);
  ASSERT_TRUE(p.face_read);
  EXPECT_DOUBLE_EQ(p.face_ascender, 1843.0 / 2048);
  EXPECT_DOUBLE_EQ(p.face_descender, -410.0 / 2048);
  ASSERT_TRUE(p.gid_to_unicode && p.face_unicode_to_gid && p.face_advances);
  EXPECT_EQ(p.gid_to_unicode->at(1), U'A');  // two code points, one glyph: the first enumerated
  EXPECT_EQ(p.face_unicode_to_gid->at(0x391), 1);
  EXPECT_EQ(p.face_unicode_to_gid->at(U'B'), 2);
  EXPECT_DOUBLE_EQ(p.face_advances->at(1), 0.6);  // floor(1229 * 1000 / 2048) / 1000
  EXPECT_DOUBLE_EQ(p.face_advances->at(0), 0.5);
  EXPECT_FALSE(p.code_map_fallback);
}

TEST(FontProgTest, SymbolicFaceControlCodes) {
  TtfSpec s = three_glyphs("A", "bullet");
  s.subtables = {{3, 0, {{0xF041, 1}, {0xF001, 2}}}};
  EmbeddedProgram p = read_face_program(build_ttf(s), kFlagSymbolic);
  ASSERT_TRUE(p.face_read);
  EXPECT_FALSE(p.gid_to_unicode);  // no Unicode subtable
  EXPECT_FALSE(p.face_unicode_to_gid);
  ASSERT_TRUE(p.code_map_fallback);
  EXPECT_EQ(p.code_map_fallback->get(1), char32_t{0x2022});  // through 0xF001
  EXPECT_FALSE(p.code_map_fallback->contains(0x41));          // only 0-31 and 127 are asked
  EXPECT_EQ(p.code_map_fallback->size(), 1u);
}

TEST(FontProgTest, ControlSubtableFollowsTheFlags) {
  TtfSpec s = three_glyphs("A", "bullet");
  s.subtables = {{3, 0, {{0x01, 1}}}, {3, 1, {{0x01, 2}}}};
  const std::string ttf = build_ttf(s);
  EmbeddedProgram nonsymbolic = read_face_program(ttf, kFlagNonsymbolic);
  ASSERT_TRUE(nonsymbolic.code_map_fallback);
  EXPECT_EQ(nonsymbolic.code_map_fallback->get(1), char32_t{0x2022});  // (3,1)
  EmbeddedProgram symbolic = read_face_program(ttf, kFlagSymbolic);
  ASSERT_TRUE(symbolic.code_map_fallback);
  EXPECT_EQ(symbolic.code_map_fallback->get(1), char32_t{'A'});  // (3,0)
  EmbeddedProgram both = read_face_program(ttf, kFlagSymbolic | kFlagNonsymbolic);
  EXPECT_EQ(both.code_map_fallback->get(1), char32_t{0x2022});
}

TEST(FontProgTest, UnnamedGlyphsTakeTheirUnicodeOnlyAboveControls) {
  // The Mac subtable reaches glyphs by code; the platform-0 subtable says
  // which characters they draw. Glyph names that read as nothing.
  TtfSpec s = three_glyphs("gx1", "gx2");
  s.subtables = {{0, 3, {{0x0002, 1}, {0x2022, 2}}}, {1, 0, {{2, 1}, {3, 2}}}};
  EmbeddedProgram p = read_face_program(build_ttf(s), kFlagNonsymbolic);
  ASSERT_TRUE(p.code_map_fallback);
  EXPECT_FALSE(p.code_map_fallback->contains(2));               // U+0002 is below U+0020
  EXPECT_EQ(p.code_map_fallback->get(3), char32_t{0x2022});
}

// Type 1 encryption (eexec and charstrings): c = p ^ (r >> 8), r = (c + r) * 52845 + 22719.
std::string t1_encrypt(std::string_view plain, uint16_t r) {
  std::string out;
  for (unsigned char p : plain) {
    const auto c = static_cast<unsigned char>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    out += static_cast<char>(c);
  }
  return out;
}

// A Type 1 program whose built-in encoding puts these glyphs at these
// codes; every glyph is an empty 500-unit charstring.
std::string type1_font(const std::map<int, std::string>& encoding) {
  std::string clear =
      "%!PS-AdobeFont-1.0: VelmoraTest 001.000\n11 dict begin\n/FontName /VelmoraTest def\n/PaintType 0 def\n"
      "/FontType 1 def\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 500 500} readonly def\n"
      "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
  for (const auto& [code, glyph] : encoding) clear += "dup " + std::to_string(code) + " /" + glyph + " put\n";
  clear += "readonly def\ncurrentdict end\ncurrentfile eexec\n";
  const std::string charstring = t1_encrypt(bytes({0, 0, 0, 0, 139, 248, 136, 13, 14}), 4330);  // 0 500 hsbw endchar
  std::string priv =
      "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/MinFeature{16 16}def\n"
      "/password 5839 def\n/lenIV 4 def\n/BlueValues [] def\n2 index /CharStrings " +
      std::to_string(encoding.size() + 1) + " dict dup begin\n";
  priv += "/.notdef 9 RD " + charstring + " ND\n";
  for (const auto& [code, glyph] : encoding) priv += "/" + glyph + " 9 RD " + charstring + " ND\n";
  priv += "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\nmark currentfile closefile\n";
  std::string trailer;
  for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
  return clear + t1_encrypt(std::string(4, '\0') + priv, 55665) + "\n" + trailer + "cleartomark\n";
}

TEST(FontProgTest, Type1ProgramGivesItsEncodingsControlCodes) {
  // An old TeX font: ligatures and accents at control codes, no /Encoding.
  const std::string program = type1_font({{11, "ff"}, {12, "fi"}, {16, "dotlessi"}, {1, "Delta"}, {65, "A"}});
  auto map = type1_control_codes(program);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->get(11), char32_t{0xFB00});
  EXPECT_EQ(map->get(12), char32_t{0xFB01});
  EXPECT_EQ(map->get(16), char32_t{0x0131});
  EXPECT_FALSE(map->contains(1));   // "Delta" names no character here
  EXPECT_FALSE(map->contains(65));  // only 0-31 and 127 are asked
  TestDoc t;
  auto f = parse_font(t.doc, dobj({{"Subtype", nm("Type1")},
                                   {"BaseFont", nm("ABCDEF+CMR10")},
                                   {"FirstChar", num(11)},
                                   {"Widths", arr({num(583), num(556)})},
                                   {"FontDescriptor", dobj({{"Flags", num(4)}, {"FontFile", t.ref(stream(program))}})}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(text_of(f->decode_glyph_codes(bytes({'o', 12, 'c', 'e', ' ', 'J', 'e', 11, 'r', 'e', 'y'}))),
            "o\xEF\xAC\x81" "ce Je\xEF\xAC\x80rey");
}

TEST(FontProgTest, EmbeddedDingbatsReadTheirOwnGlyphNames) {
  // A subset ZapfDingbats program: a71 (a bullet) at "l", a7 at "A", a name
  // the font's table does not know at "B". In any other font the same names
  // keep the numeric reading.
  const std::string program = type1_font({{'l', "a71"}, {'A', "a7"}, {'B', "xyzzy"}});
  struct Case {
    const char* base_font;
    std::string text;  // of the codes l, A, B
  };
  const Case cases[] = {
      {"ABCDEF+ZapfDingbats", "\u25CF\u271E\uFFFD"},
      {"ABCDEF+Dingbats", "\u25CF\u271E\uFFFD"},
      {"ABCDEF+Helvetica", "GAB"},
  };
  for (const Case& c : cases) {
    TestDoc t;
    auto f = parse_font(t.doc,
                        dobj({{"Subtype", nm("Type1")},
                              {"BaseFont", nm(c.base_font)},
                              {"FontDescriptor",
                               dobj({{"Flags", num(4)}, {"FontFile", t.ref(stream(program))}})}}));
    ASSERT_TRUE(f);
    EXPECT_EQ(text_of(f->decode_glyph_codes("lAB")), c.text) << c.base_font;
  }
}

TEST(FontProgTest, FontWithoutEncodingReadsThroughTheProgramsEncoding) {
  // A TeX symbol font: no /Encoding, braces and relations at codes whose
  // standard meaning is a letter.
  const std::string program = type1_font({{102, "braceleft"}, {110, "backslash"}, {65, "A"}, {0, "minus"}});
  auto full = type1_builtin_codes(program);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->get(102), char32_t{'{'});
  EXPECT_EQ(full->get(0), char32_t{0x2212});
  struct Case {
    const char* encoding;  // empty: no /Encoding entry
    std::string text;      // of the codes f, n, A
  };
  const Case cases[] = {
      {"", "{\\A"},
      {"WinAnsiEncoding", "fnA"},  // a named encoding is the one in force
  };
  for (const Case& c : cases) {
    TestDoc t;
    Dictionary font = dict({{"Subtype", nm("Type1")},
                            {"BaseFont", nm("ABCDEF+CMSY10")},
                            {"FontDescriptor", dobj({{"Flags", num(4)}, {"FontFile", t.ref(stream(program))}})}});
    if (*c.encoding != 0) font.set("Encoding", nm(c.encoding));
    auto f = parse_font(t.doc, Object(std::move(font)));
    ASSERT_TRUE(f);
    EXPECT_EQ(text_of(f->decode_glyph_codes("fnA")), c.text) << c.encoding;
  }
}

TEST(FontProgTest, DamagedProgramsGiveNothing) {
  EmbeddedProgram p = read_face_program("not a font at all", 0);
  EXPECT_FALSE(p.face_read);
  EXPECT_FALSE(p.gid_to_unicode || p.face_advances || p.code_map_fallback);
  TtfSpec zero;
  zero.upem = 0;
  EXPECT_FALSE(read_face_program(build_ttf(zero), 0).face_read);
  EXPECT_FALSE(cff_control_codes("\x01\x00\x04\x01garbage").has_value());
  EXPECT_FALSE(cff_control_codes("").has_value());
  EXPECT_FALSE(type1_control_codes("%!PS-AdobeFont-1.0: broken").has_value());
}

TEST(FontProgTest, DescriptorProgramChoiceAndUseInParsing) {
  TestDoc t;
  TtfSpec a = three_glyphs("A", "B");
  a.subtables = {{3, 1, {{0x41, 1}, {0x42, 2}}}};
  TtfSpec b = a;
  b.advances = {100, 100, 100};
  Object ff2 = t.ref(stream(build_ttf(a)));
  Object ff3 = t.ref(stream(build_ttf(b), dict({{"Subtype", nm("OpenType")}})));
  Dictionary both = dict({{"FontFile2", ff2}, {"FontFile3", ff3}});
  EXPECT_DOUBLE_EQ(read_embedded_program(t.doc, both, 0).face_advances->at(1), 0.6);  // FontFile2 is read
  Dictionary only3 = dict({{"FontFile3", ff3}});
  EXPECT_DOUBLE_EQ(read_embedded_program(t.doc, only3, 0).face_advances->at(1), 0.1);
  Dictionary type1c = dict({{"FontFile3", t.ref(stream(build_ttf(b), dict({{"Subtype", nm("Type1C")}})))}});
  EXPECT_FALSE(read_embedded_program(t.doc, type1c, 0).face_read);  // CFF is not read as a face

  // A subset TrueType font without /Widths measures and reads through its face.
  auto f = parse_font(t.doc, dobj({{"Subtype", nm("TrueType")},
                                   {"BaseFont", nm("ABCDEF+Custom")},
                                   {"FontDescriptor", dobj({{"Flags", num(32)}, {"FontFile2", ff2}})}}));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->has_font_file);
  EXPECT_DOUBLE_EQ(f->ascent, 0.9);
  EXPECT_DOUBLE_EQ(f->descent, -0.3);
  auto codes = f->decode_glyph_codes("AB");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_DOUBLE_EQ(codes[0].advance, 0.6);
  EXPECT_DOUBLE_EQ(codes[1].advance, 0.7);
  // An Identity-H composite font takes its text from the face's glyphs.
  auto cid = parse_font(
      t.doc, dobj({{"Subtype", nm("Type0")},
                   {"Encoding", nm("Identity-H")},
                   {"DescendantFonts",
                    arr({dobj({{"Subtype", nm("CIDFontType2")},
                               {"FontDescriptor", dobj({{"FontFile2", ff2}})}})})}}));
  ASSERT_TRUE(cid);
  EXPECT_EQ(text_of(cid->decode_glyph_codes(bytes({0, 1, 0, 2, 0, 3}))), "AB\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmora::pdf::fonts
