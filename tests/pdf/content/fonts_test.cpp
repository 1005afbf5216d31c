// Font parsing: defaults of damaged fonts, widths and the font matrix, /Differences and glyph names, the
// composite fonts' /W (with its total cap), /DW, /CIDToGIDMap and CMaps, vertical metrics and the ZapfDingbats fill.
#include "pdf/content/fonts.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "font_fixtures.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf::fonts {
namespace {

using namespace testing;

// Returns a default FontResource when parsing fails, so the calling test records the failure and
// still runs its remaining checks instead of reading an empty optional. EXPECT is used because
// gtest's ASSERT macros cannot be used in a function that returns a value.
FontResource parse(TestDoc& t, const Object& font) {
  auto f = parse_font(t.doc, font);
  EXPECT_TRUE(f.has_value());
  return f ? std::move(*f) : FontResource{};
}

TEST(ParseFontTest, NonDictionaryGivesNothingAndEmptyDictionaryGivesDefaults) {
  TestDoc t;
  EXPECT_FALSE(parse_font(t.doc, arr({num(1)})).has_value());
  EXPECT_FALSE(parse_font(t.doc, nm("F1")).has_value());
  EXPECT_FALSE(parse_font(t.doc, Object(ObjectId{1, 0})).has_value());  // references are resolved by callers
  // An empty dictionary still counts as a font, unlike the array, name and reference above, so
  // each missing entry takes its default. Widths are in thousandths of an em, while ascent and
  // descent are fractions of an em.
  FontResource f = parse(t, dobj({}));
  EXPECT_EQ(f.base_font, "");
  EXPECT_TRUE(f.widths.empty());
  EXPECT_EQ(f.first_char, 0u);
  EXPECT_EQ(f.default_width, 1000);
  EXPECT_EQ(f.ascent, 0.8);
  EXPECT_EQ(f.descent, -0.2);
  EXPECT_EQ(f.gs_kind, GsKind::kNotGs);
  EXPECT_FALSE(f.two_byte || f.named_cmap || f.code_map || f.to_unicode || f.cid_widths || f.cid_cmap);
}

TEST(ParseFontTest, WidthsAreScaledByTheFontMatrix) {
  TestDoc t;
  // The reference leads to a valid number, 300, which would give a width of 600 under this matrix.
  // The 0 expected below therefore shows that elements of /Widths are not resolved.
  Object wref = t.ref(num(300));
  FontResource f = parse(t, dobj({{"Subtype", nm("Type3")},
                                  {"Widths", arr({num(500), num(250), wref, Object(String{"x"})})},
                                  {"FontMatrix", arr({num(0.002), num(0), num(0), num(0.002), num(0), num(0)})}}));
  // Unusable elements keep their place as 0. Dropping them would shift each later width to the
  // wrong code, since a width is found by its distance from first_char.
  ASSERT_EQ(f.widths.size(), 4u);
  // 500 x 0.002 is 1 em, stored as 1000 thousandths; 250 gives 500 in the same way.
  EXPECT_NEAR(f.widths[0], 1000, 1e-3);  // the matrix element is a 32-bit real
  EXPECT_NEAR(f.widths[1], 500, 1e-3);
  EXPECT_EQ(f.widths[2], 0);  // a reference element counts as not a number
  EXPECT_EQ(f.widths[3], 0);
  FontResource g = parse(t, dobj({{"FirstChar", num(-1)}}));
  EXPECT_EQ(g.first_char, 0xFFFFFFFFu);  // an integer keeps its low 32 bits
  FontResource h = parse(t, dobj({{"FirstChar", Object(-5.5f)}}));
  EXPECT_EQ(h.first_char, 0u);  // a real saturates
}

// In /Differences a number sets the current code and each name after it takes the next one: 65 /A
// /B fills 65 and 66, and 1 /f_f_i /a65 fills 1 and 2. The table below checks both the numbering
// and how each form of name is read.
TEST(ParseFontTest, DifferencesMapCodesThroughGlyphNames) {
  TestDoc t;
  FontResource f = parse(
      t, dobj({{"Encoding", dobj({{"BaseEncoding", nm("WinAnsiEncoding")},
                                  {"Differences", arr({num(65), nm("A"), nm("B"), num(10), nm("space"),
                                                       nm("notaglyphname"), num(300), nm("C"), num(1), nm("f_f_i"),
                                                       nm("a65"), nm("uni0041"), nm("T_h"), nm("g.sc"), num(65),
                                                       nm("Z")})}})}}));
  EXPECT_EQ(f.encoding_name, "WinAnsiEncoding");
  ASSERT_TRUE(f.code_map.has_value());
  struct Case {
    uint8_t code;
    // An empty optional means the code has no entry at all, which differs from an entry holding
    // U+FFFD.
    std::optional<char32_t> want;
  };
  const Case cases[] = {
      {65, U'Z'},   // a later entry for the same code wins
      {66, U'B'},   {10, U' '},   {11, std::nullopt},  // notaglyphname names no character
      {1, 0xFB03},  // f_f_i
      {2, U'A'},    // a65
      {3, U'A'},    // uni0041
      {4, U'T'},    // T_h keeps the part before "_"
      {5, U'g'},    // g.sc
      {44, std::nullopt},
  };
  // Code 44 is in the table because 300 cut down to eight bits is 44; an entry there would mean /C
  // had wrapped round instead of being dropped. The cast makes a failure print the code as a
  // number, not as a character.
  for (const auto& c : cases) EXPECT_EQ(f.code_map->get(c.code), c.want) << int(c.code);
  // The eight are 1 to 5, 10, 65 and 66. Code 65 is set twice but counts once, and 11 adds
  // nothing.
  EXPECT_EQ(f.code_map->size(), 8u);  // /C at 300 is ignored
}

TEST(ParseFontTest, TwoByteAndNamedCMapFlags) {
  TestDoc t;
  Object cmap_stream = t.ref(stream("/CMapName /Test def 1 begincodespacerange <0000> <FFFF> endcodespacerange"));
  struct Case {
    const char* label;
    Object font;
    bool two_byte;
    bool named;
    bool cid_cmap;
  };
  // The three flags vary independently. An unknown CMap name still sets named_cmap but leaves
  // cid_cmap null, an embedded stream does the reverse, and Identity-H sets neither because it
  // needs no table.
  const Case cases[] = {
      {"Type0 Identity-H", dobj({{"Subtype", nm("Type0")}, {"Encoding", nm("Identity-H")}}), true, false, false},
      {"Type0 UniGB-UCS2-H", dobj({{"Subtype", nm("Type0")}, {"Encoding", nm("UniGB-UCS2-H")}}), true, true, true},
      {"Type0 unknown CMap", dobj({{"Subtype", nm("Type0")}, {"Encoding", nm("Foo")}}), true, true, false},
      {"Type0 embedded CMap", dobj({{"Subtype", nm("Type0")}, {"Encoding", cmap_stream}}), true, false, true},
      {"TrueType Identity-H", dobj({{"Subtype", nm("TrueType")}, {"Encoding", nm("Identity-H")}}), true, false,
       false},
      {"CIDFontType2 alone", dobj({{"Subtype", nm("CIDFontType2")}}), true, false, false},
      {"Type1 WinAnsi", dobj({{"Subtype", nm("Type1")}, {"Encoding", nm("WinAnsiEncoding")}}), false, false, false},
  };
  for (const auto& c : cases) {
    FontResource f = parse(t, c.font);
    EXPECT_EQ(f.two_byte, c.two_byte) << c.label;
    EXPECT_EQ(f.named_cmap, c.named) << c.label;
    EXPECT_EQ(f.cid_cmap != nullptr, c.cid_cmap) << c.label;
  }
}

// Builds a composite font whose /W and /DW sit in the descendant, where composite fonts keep them.
// The outer and inner /BaseFont differ so that a test can tell which one was taken. Leaving out dw
// omits the key altogether, which lets the default width be tested.
Object type0_with(TestDoc& t, Object w, std::optional<Object> dw = std::nullopt) {
  Dictionary cid = dict({{"Type", nm("Font")}, {"Subtype", nm("CIDFontType2")}, {"BaseFont", nm("ABCDEF+Ming")}});
  cid.set("W", std::move(w));
  if (dw) cid.set("DW", *dw);
  return dobj({{"Subtype", nm("Type0")},
               {"BaseFont", nm("Outer")},
               {"Encoding", nm("Identity-H")},
               {"DescendantFonts", arr({t.ref(Object(std::move(cid)))})}});
}

TEST(ParseFontTest, CompositeWidths) {
  TestDoc t;
  // /W mixes two forms. 10 [500 /x 600] lists widths from CID 10 on, and the name uses up CID 11
  // without giving it a width. 20 25 700 gives one width to the whole range, both ends included.
  FontResource f = parse(t, type0_with(t, arr({num(10), arr({num(500), nm("x"), num(600)}), num(20), num(25),
                                               num(700), num(5), num(4), num(300), num(0), num(70000), num(1)}),
                                       num(900)));
  EXPECT_EQ(f.base_font, "ABCDEF+Ming");  // the descendant's name wins
  EXPECT_EQ(f.default_width, 900);
  ASSERT_TRUE(f.cid_widths);
  // Copied into an ordered map so that it can be compared with the expected one and prints in CID
  // order on failure.
  std::map<uint32_t, double> got(f.cid_widths->begin(), f.cid_widths->end());
  std::map<uint32_t, double> want = {{10, 500}, {12, 600}, {20, 700}, {21, 700}, {22, 700},
                                     {23, 700}, {24, 700}, {25, 700}};
  EXPECT_EQ(got, want);  // [5 4 300] (last below first) and [0 70000 1] (65,536 or more) add nothing
  // Skipping a bad range is not the same as reaching the total cap, so the flag stays false.
  EXPECT_FALSE(f.cid_widths_capped);

  // A range whose width is missing takes /DW; an unfinished entry ends the walk.
  FontResource g = parse(t, type0_with(t, arr({num(1), num(2), nm("w"), num(7)})));
  // There is no /DW here, so CIDs 1 and 2 get the default 1000. The final 7 has nothing after it
  // and adds no entry.
  std::map<uint32_t, double> got_g(g.cid_widths->begin(), g.cid_widths->end());
  EXPECT_EQ(got_g, (std::map<uint32_t, double>{{1, 1000}, {2, 1000}}));
}

TEST(ParseFontTest, CompositeWidthsHaveATotalCap) {
  // Each range is within the per-entry bound, but together they would
  // assign 64 x 65,536 widths.
  TestDoc t;
  Array w;
  for (int i = 0; i < 64; ++i) {
    w.push_back(num(0));
    w.push_back(num(65535));
    w.push_back(num(100 + i));
  }
  FontResource f = parse(t, type0_with(t, Object(std::move(w))));
  ASSERT_TRUE(f.cid_widths);
  EXPECT_TRUE(f.cid_widths_capped);
  // All ranges cover the same CIDs, so the size alone cannot show where reading stopped. The cap
  // counts assignments, not distinct CIDs: 16 x 65,536 = 1,048,576.
  EXPECT_EQ(f.cid_widths->size(), 65536u);
  // Later ranges overwrite earlier ones and range i carries the width 100 + i, so the value left
  // at CID 0 names the last range applied.
  EXPECT_EQ(f.cid_widths->at(0), 100 + 15);  // sixteen ranges fit under the cap, the rest is not read
}

TEST(ParseFontTest, CidToGidMap) {
  TestDoc t;
  Dictionary cid_identity = dict({{"CIDToGIDMap", nm("Identity")}});
  // Null means there is no list to apply. Both the explicit /Identity and a missing entry give it.
  EXPECT_EQ(load_cid_to_gid(t.doc, cid_identity), nullptr);
  EXPECT_EQ(load_cid_to_gid(t.doc, dict({})), nullptr);
  // The stream is read as big-endian pairs: 00 05 gives 5 and 01 02 gives 0x0102. The fifth byte
  // has no partner and is dropped.
  Dictionary cid_stream = dict({{"CIDToGIDMap", t.ref(stream(bytes({0x00, 0x05, 0x01, 0x02, 0x07})))}});
  auto list = load_cid_to_gid(t.doc, cid_stream);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, (std::vector<uint16_t>{5, 0x0102}));
  Dictionary broken = dict({{"CIDToGIDMap", Object(ObjectId{99, 0})}});
  EXPECT_EQ(load_cid_to_gid(t.doc, broken), nullptr);
  // The two bytes are not valid Flate data. A failed decode must give null rather than an empty
  // list, because CIDs past the end of a list read as glyph 0 and an empty list would send every
  // CID there.
  Dictionary bad_filter = dict({{"CIDToGIDMap", t.ref(stream("xx", dict({{"Filter", nm("FlateDecode")}})))}});
  EXPECT_EQ(load_cid_to_gid(t.doc, bad_filter), nullptr);
}

TEST(ParseFontTest, FontStreamsAreCountedInTheDecodedBytesTally) {
  TestDoc t;
  std::string body = bfchar_cmap({{"01", "0041"}});
  Object tu = t.ref(stream(body));
  // The tally lives outside the document, so it is cleared just before the parse to keep out
  // anything decoded earlier.
  reset_decoded_bytes();
  FontResource f = parse(t, dobj({{"ToUnicode", tu}}));
  ASSERT_TRUE(f.to_unicode);
  EXPECT_EQ(f.to_unicode->map.at("\x01"), "A");
  // The stream has no filter, so its decoded size equals the body. The exact match also shows that
  // the parse counts it once.
  EXPECT_EQ(decoded_bytes(), body.size());
}

TEST(ParseFontTest, VerticalMetrics) {
  TestDoc t;
  // Builds a font around the given descriptor entries. Leaving out matrix omits /FontMatrix, so
  // the default scale of 0.001 applies.
  auto with_descriptor = [&](std::initializer_list<std::pair<std::string, Object>> desc,
                             std::string_view subtype = "Type1", std::optional<Object> matrix = std::nullopt) {
    Dictionary font = dict({{"Subtype", nm(subtype)}, {"BaseFont", nm("Foo")}, {"FontDescriptor", dobj(desc)}});
    if (matrix) font.set("FontMatrix", *matrix);
    return parse(t, Object(std::move(font)));
  };
  // A positive /Descent is taken as a depth below the baseline and its sign is turned: 200 becomes
  // -0.2.
  FontResource a = with_descriptor({{"Descent", num(200)}, {"Ascent", num(700)}});
  EXPECT_DOUBLE_EQ(a.descent, -0.2);
  EXPECT_DOUBLE_EQ(a.ascent, 0.7);
  // The ascent of 9000 is out of range, and it discards the pair: the descent comes out as the
  // default -0.2, not the -0.1 that /Descent alone would give.
  FontResource b = with_descriptor({{"Ascent", num(9000)}, {"Descent", num(-100)}});
  EXPECT_EQ(b.ascent, 0.8);
  EXPECT_EQ(b.descent, -0.2);
  Object bbox = arr({num(0), num(-150), num(500), num(700)});
  // The top of the box, 700, gives the ascent and its bottom, -150, the descent.
  FontResource c = with_descriptor({{"FontBBox", bbox}}, "Type3");
  EXPECT_DOUBLE_EQ(c.ascent, 0.7);
  EXPECT_DOUBLE_EQ(c.descent, -0.15);
  // With a matrix of 0.01 the same box gives 700 x 0.01 = 7 and -150 x 0.01 = -1.5.
  FontResource d =
      with_descriptor({{"FontBBox", bbox}}, "Type3", arr({num(0.01), num(0), num(0), num(0.01), num(0), num(0)}));
  EXPECT_NEAR(d.ascent, 7, 1e-6);  // no range check for Type 3
  EXPECT_NEAR(d.descent, -1.5, 1e-6);
  FontResource e = parse(t, dobj({{"Subtype", nm("Type3")}, {"FontBBox", bbox}}));
  EXPECT_EQ(e.ascent, 0.8);  // the box only counts in the descriptor
  // The subset prefix is removed before the name is looked up, so the standard font's own metrics
  // replace the general 0.8 and -0.2.
  FontResource helv = parse(t, dobj({{"Subtype", nm("Type1")}, {"BaseFont", nm("ABCDEF+Helvetica")}}));
  EXPECT_DOUBLE_EQ(helv.ascent, 0.77);
  EXPECT_DOUBLE_EQ(helv.descent, -0.23);
}

TEST(ParseFontTest, ZapfDingbatsFill) {
  TestDoc t;
  FontResource f = parse(t, dobj({{"Subtype", nm("Type1")}, {"BaseFont", nm("ZapfDingbats")}}));
  ASSERT_TRUE(f.code_map);
  // The font's own names, never the character codes their digits spell.
  EXPECT_EQ(f.code_map->get(0x2A), char32_t{0x261B});  // a11
  EXPECT_EQ(f.code_map->get(0x23), char32_t{0x2703});  // a202
  EXPECT_EQ(f.code_map->get(0x21), char32_t{0x2701});  // a1
  EXPECT_EQ(f.code_map->get(0x6C), char32_t{0x25CF});  // a71
  EXPECT_EQ(f.code_map->get(0x80), char32_t{0x2768});  // a89
  EXPECT_EQ(f.code_map->get(0x20), char32_t{0x20});
  // A code without a glyph gets an explicit U+FFFD entry, so a lookup finds an answer here and
  // does not fall through to another reading of the byte.
  EXPECT_EQ(f.code_map->get(0x7F), char32_t{0xFFFD});  // no glyph
  FontResource subset = parse(
      t,
      dobj({{"BaseFont", nm("ABCDEF+ZapfDingbats")},
            {"Encoding",
             dobj({{"Differences", arr({num(1), nm("a71"), nm("a7"), nm("a999"), nm("65")})}})}}));
  EXPECT_EQ(subset.code_map->get(1), char32_t{0x25CF});
  EXPECT_EQ(subset.code_map->get(2), char32_t{0x271E});  // a7, not U+0007
  EXPECT_EQ(subset.code_map->get(3), char32_t{0xFFFD});  // no such glyph
  EXPECT_EQ(subset.code_map->get(4), char32_t{0xFFFD});  // not "A"
  FontResource symbol = parse(t, dobj({{"Subtype", nm("Type1")}, {"BaseFont", nm("Symbol")}}));
  ASSERT_TRUE(symbol.code_map);
  EXPECT_EQ(symbol.code_map->get('a'), char32_t{0x03B1});  // alpha
  EXPECT_EQ(symbol.code_map->get('1'), char32_t{'1'});
  FontResource g = parse(t, dobj({{"BaseFont", nm("ZapfDingbats")},
                                  {"Encoding", dobj({{"Differences", arr({num(0x21), nm("a")})}})}}));
  EXPECT_EQ(g.code_map->get(0x21), char32_t{'a'});  // /Differences takes precedence
  // A named /Encoding turns the built-in fill off, so no code map is made.
  FontResource h = parse(t, dobj({{"BaseFont", nm("ZapfDingbats")}, {"Encoding", nm("WinAnsiEncoding")}}));
  EXPECT_FALSE(h.code_map);
  // Flag 32 is the PDF Nonsymbolic bit. A font that declares it is not filled from the symbol
  // table, even under this name.
  FontResource i = parse(t, dobj({{"BaseFont", nm("ZapfDingbats")}, {"FontDescriptor", dobj({{"Flags", num(32)}})}}));
  EXPECT_FALSE(i.code_map);
}

TEST(ParseFontTest, DebugLineWhenAsked) {
  TestDoc t;
  ::setenv("REDACT_FONT_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  (void)parse_font(t.doc, dobj({{"Subtype", nm("Type3")}, {"BaseFont", nm("My \"Font\"")}, {"Widths", arr({num(1)})}}));
  // Reading the capture also ends it, so the second parse needs its own. The variable is unset
  // before any expectation runs, which keeps later tests in this process quiet.
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("REDACT_FONT_DEBUG");
  EXPECT_EQ(err, "[fontdbg] base=\"My \\\"Font\\\"\" subtype=\"Type3\" widths=1 no_font_file=true gid_adv=false\n");
  ::testing::internal::CaptureStderr();
  (void)parse_font(t.doc, dobj({}));
  // The first call saw the variable set and this one does not, so the setting is not remembered
  // between calls.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(PredefinedCMapTest, CodeSpacesOfTheFamilies) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<size_t> lengths;  // the code lengths the input splits into
    CMapText text;
  };
  // Each input mixes code lengths where the family allows it. For 90ms-RKSJ-H, 41 and B1 stand
  // alone, while 82 and E0 are lead bytes that take the next byte with them.
  const Case cases[] = {
      {"90ms-RKSJ-H", bytes({0x41, 0x82, 0xA0, 0xB1, 0xE0, 0x40}), {1, 2, 1, 2}, CMapText::kNone},
      {"EUC-V", bytes({0x41, 0x8E, 0xB1, 0xA4, 0xA2}), {1, 2, 2}, CMapText::kNone},
      {"GBK-EUC-H", bytes({0x41, 0x81, 0x40, 0xD6, 0xD0}), {1, 2, 2}, CMapText::kNone},
      {"GBK2K-H", bytes({0x81, 0x30, 0x81, 0x30, 0x41}), {4, 1}, CMapText::kNone},
      {"ETen-B5-H", bytes({0xA4, 0x40, 0x20}), {2, 1}, CMapText::kNone},
      {"KSCms-UHC-H", bytes({0xB0, 0xA1, 0x31}), {2, 1}, CMapText::kNone},
      {"CNS-EUC-H", bytes({0x8E, 0xA1, 0xA1, 0xA1, 0xC4, 0xA1}), {4, 2}, CMapText::kNone},
      {"H", bytes({0x30, 0x21, 0x21}), {2, 1}, CMapText::kNone},  // odd last byte: a short code
      {"UniJIS-UCS2-H", bytes({0x00, 0x41, 0x4E, 0x2D}), {2, 2}, CMapText::kUcs2},
      {"UniGB-UTF16-V", bytes({0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x41}), {4, 2}, CMapText::kUtf16},
      {"UniKS-UTF8-H", bytes({0x41, 0xED, 0x95, 0x9C}), {1, 3}, CMapText::kUtf8},
      {"UniCNS-UTF32-H", bytes({0x00, 0x00, 0x4E, 0x2D}), {4}, CMapText::kUtf32},
  };
  for (const auto& c : cases) {
    auto cm = predefined_cmap(c.name);
    ASSERT_TRUE(cm.has_value()) << c.name;
    EXPECT_EQ(cm->text, c.text) << c.name;
    // A predefined CMap tells how to split a string and, for the Uni families, how to read its
    // text, but it gives no CIDs.
    EXPECT_EQ(cm->cids, CidSource::kUnknown) << c.name;
    std::vector<size_t> got;
    std::string_view rest = c.input;
    while (!rest.empty()) {
      // The loop relies on a length of at least 1 and at most the bytes left: 0 would never end,
      // and removing more than remains is undefined behaviour.
      got.push_back(cm->code_length_at(rest));
      rest.remove_prefix(got.back());
    }
    EXPECT_EQ(got, c.lengths) << c.name;
  }
  EXPECT_TRUE(predefined_cmap("EUC-V")->vertical);
  // Identity-H has its own decoding mode and is not in this table. Foo-H shows that the -H ending
  // alone does not make a name known.
  EXPECT_FALSE(predefined_cmap("Identity-H").has_value());
  EXPECT_FALSE(predefined_cmap("Foo-H").has_value());
  EXPECT_FALSE(predefined_cmap("WinAnsiEncoding").has_value());
}

TEST(EmbeddedCMapTest, CodeSpaceAndCidEntries) {
  auto cm = read_embedded_cmap(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom-H def /WMode 0 def\n"
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "1 begincidrange <20> <7E> 1 endcidrange\n"
      "2 begincidchar <8140> 633 <8141> 634 endcidchar endcmap\n");
  ASSERT_TRUE(cm.has_value());
  EXPECT_EQ(cm->name, "Custom-H");
  EXPECT_EQ(cm->cids, CidSource::kTable);
  // 41 lies in the one-byte range <00> to <7F>, so the 81 after it belongs to the next code. In
  // the reverse order 81 opens the two-byte range and takes 41 with it.
  EXPECT_EQ(cm->code_length_at(bytes({0x41, 0x81})), 1u);
  EXPECT_EQ(cm->code_length_at(bytes({0x81, 0x41})), 2u);
  EXPECT_EQ(cm->cid_of("A"), 34u);  // 0x41 - 0x20 + 1
  EXPECT_EQ(cm->cid_of(bytes({0x81, 0x41})), 634u);
  EXPECT_EQ(cm->cid_of(bytes({0x90, 0x90})), 0u);  // unmapped codes are the notdef glyph

  // This CMap declares no code space of its own; usecmap brings in the two-byte one of its base,
  // together with the way its codes spell text.
  auto based = read_embedded_cmap("/UniJIS-UCS2-H usecmap 1 begincidchar <0041> 5 endcidchar");
  ASSERT_TRUE(based.has_value());
  EXPECT_EQ(based->text, CMapText::kUcs2);
  EXPECT_EQ(based->code_length_at(bytes({0x00, 0x41})), 2u);
  auto identity = read_embedded_cmap("/Identity-V usecmap");
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->cids, CidSource::kIdentity);
  EXPECT_TRUE(identity->vertical);
  // Under an identity base the CID is the code's own big-endian value, with no table involved.
  EXPECT_EQ(identity->cid_of(bytes({0x12, 0x34})), 0x1234u);
  // A CMap with neither a code space nor a base cannot split a string, so it is refused even
  // though it has a valid CID entry.
  EXPECT_FALSE(read_embedded_cmap("1 begincidchar <41> 5 endcidchar").has_value());  // no code space
}

TEST(EmbeddedCMapTest, CidRangeExpansionIsCapped) {
  std::string body = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  // Range i maps code 0000 to CID i and later ranges overwrite earlier ones, so the CID found
  // afterwards tells how many ranges were applied.
  for (int i = 0; i < 20; ++i) body += "1 begincidrange <0000> <FFFF> " + std::to_string(i) + " endcidrange\n";
  auto cm = read_embedded_cmap(body);
  ASSERT_TRUE(cm.has_value());
  EXPECT_TRUE(cm->cid_map_capped);
  // CID 15 comes from the sixteenth range, after 16 x 65,536 entries; the last four ranges would
  // have raised it to 19.
  EXPECT_EQ(cm->cid_of(bytes({0x00, 0x00})), 15u);  // sixteen ranges fit
}

}  // namespace
}  // namespace velmora::pdf::fonts
