// The proof that glyphs filled with a text-bearing tiling pattern show no unread tile under a
// removal rectangle: which tiles a glyph can reach past its text box, when the glyph state is too
// uncertain to bound it, the tile and work budgets, and the page facts the proof reads.
#include "pdf/surgery/pattern_reach.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/content.h"
#include "pdf/content/fontmap.h"
#include "pdf/content/walker.h"
#include "support/pdf_objects.h"

namespace velmora::pdf::paint::pattern_reach {
namespace pattern_reach_test {

using testkit::load_objects;
using testkit::one_page_bodies;
using testkit::stream_body;

using ReachOutcome = std::expected<std::optional<std::string>, PdfRsError>;

constexpr ObjectId kPage{3, 0};
constexpr ObjectId kTextPattern{6, 0};

constexpr std::string_view kUnreadTile =
    "pattern-unlogged-tile: a redaction lands where text filled with tiling pattern ";
constexpr std::string_view kTooManyTiles =
    "pattern-unlogged-tile: text filled with tiling pattern 6 0 R paints over more of its tiles";

// A 10 x 10 cell showing text, tiled edge to edge from the page origin.
std::string reach_text_cell(std::string_view extra = "") {
  return stream_body(
      fmt::format("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                  "/YStep 10 {} /Resources << /Font << /F1 5 0 R >> >>",
                  extra),
      "BT /F1 8 Tf 1 1 Td (S) Tj ET");
}

// The page every glyph case draws on. Objects: 5 Helvetica (no descriptor:
// the default glyph box), 6 the text cell P1, 7 the same cell shifted left
// by 4.2 (P2), 8 a form showing "I" in a 40 x 20 box, 9 Helvetica with a
// very wide /FontBBox (F2), 10 its descriptor, 11 a cell without text (P3),
// 12 a 40 x 20 cell showing "I" in P1 (P4), 13 a form filling its 40 x 20
// box with whatever colour it is drawn in (Fm2), 14 a vertical Type0 font
// (F4), 15 its descendant, 16 the descendant's descriptor.
Document reach_glyph_page(std::string_view content) {
  const std::string page_resources =
      "/Resources << /Font << /F1 5 0 R /F2 9 0 R /F4 14 0 R >> "
      "/Pattern << /P1 6 0 R /P2 7 0 R /P3 11 0 R /P4 12 0 R >> "
      "/XObject << /Fm 8 0 R /Fm2 13 0 R >> "
      "/ExtGState << /GS1 << /Font [5 0 R 20] >> >> >>";
  return load_objects(one_page_bodies(
      content, page_resources,
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", reach_text_cell(),
       reach_text_cell("/Matrix [1 0 0 1 -4.2 0]"),
       stream_body("/Type /XObject /Subtype /Form /BBox [0 0 40 20] "
                   "/Resources << /Font << /F1 5 0 R >> >>",
                   "BT /F1 10 Tf 2 5 Td (I) Tj ET"),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 10 0 R >>",
       "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 "
       "/FontBBox [-70000 -2000 70000 2000] /ItalicAngle 0 /Ascent 718 /Descent -207 "
       "/CapHeight 718 /StemV 88 >>",
       stream_body("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                   "/YStep 10",
                   "0 0 5 5 re f"),
       stream_body("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 20] /XStep 40 "
                   "/YStep 20 /Resources << /Font << /F1 5 0 R >> /Pattern << /P1 6 0 R >> >>",
                   "/Pattern cs /P1 scn BT /F1 10 Tf 2 5 Td (I) Tj ET"),
       stream_body("/Type /XObject /Subtype /Form /BBox [0 0 40 20]", "0 0 40 20 re f"),
       "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-V "
       "/DescendantFonts [15 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Mincho /DW 1000 "
       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
       "/FontDescriptor 16 0 R >>",
       "<< /Type /FontDescriptor /FontName /Mincho /Flags 4 /FontBBox [0 -200 1000 800] "
       "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>"}));
}

// What the page rewrite's walk logs of the containers the page draws.
HiddenLog reach_logged(const Document& doc, std::string_view content, const fonts::FontMap& fonts) {
  const hidden::SharedNode root = hidden::ScopeNode::root(hidden::page_scope(doc, kPage));
  WalkCtx ctx(true);
  const std::optional<ResolutionScope> scope = ResolutionScope{&doc, root};
  std::vector<ObjectId> chain;
  auto walked = walk_content_inner_budgeted(content, fonts, scope, chain, Mat3::identity(), ctx,
                                            nullptr, false, nullptr);
  EXPECT_TRUE(walked) << walked.error().text();
  return ctx.hidden_log ? std::move(*ctx.hidden_log) : HiddenLog{};
}

fonts::FontMap reach_fonts(const Document& doc) {
  auto fonts = fonts::fonts_for_page(doc, kPage);
  EXPECT_TRUE(fonts) << fonts.error().text();
  return fonts ? std::move(*fonts) : fonts::FontMap{};
}

// The proof for `content` with the log the page walk makes of it.
ReachOutcome reach_on_page(const Document& doc, std::string_view content, std::vector<Rect> rects) {
  const fonts::FontMap fonts = reach_fonts(doc);
  const HiddenLog log = reach_logged(doc, content, fonts);
  return unlogged_text_pattern_tiles(doc, kPage, content, fonts, log, rects);
}

// A log in which the page read `id` once, at `placement`.
HiddenLog reach_log_of(ObjectId id, const Mat3& placement = Mat3::identity()) {
  HiddenLog log;
  LoggedVariant variant;
  variant.placements = {placement};
  log[id].variants.push_back(std::move(variant));
  return log;
}

struct ReachCase {
  const char* name;
  std::string content;
  Rect rect;
  std::string_view refusal;  // empty: the proof holds
};

void expect_reach(const ReachCase& c, const ReachOutcome& out) {
  ASSERT_TRUE(out) << out.error().text();
  if (c.refusal.empty()) {
    EXPECT_FALSE(out->has_value()) << **out;
    return;
  }
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE((**out).starts_with(c.refusal)) << **out;
}

// "W" at size 20 from (100, 700): its text box spans x 100 to 118.9, so the
// page walk reads the tiles from x 100 to 120 in rows 690 to 720. With the
// default glyph box the outline can reach from x 90 to 148.9.
constexpr std::string_view kGlyphW = "/Pattern cs /P1 scn BT /F1 20 Tf 100 700 Td (W) Tj ET";

TEST(PatternReach, ARectangleOverAnUnreadTileTheGlyphsReachIsRefused) {
  const std::string w(kGlyphW);
  const std::string after_gs = "/Pattern cs /P1 scn BT /F1 20 Tf 100 700 Td (W) Tj /GS1 gs ";
  const ReachCase cases[] = {
      {"an unread tile inside the glyph's reach", w, {92, 702, 98, 708}, kUnreadTile},
      {"read tiles only", w, {102, 702, 108, 708}, ""},
      {"an unread tile past the glyph's reach", w, {60, 702, 68, 708}, ""},
      {"touching the glyph's reach along its edge", w, {85, 702, 90, 708}, ""},
      {"touching an unread tile along its edge", w, {100, 702, 108, 708}, ""},
      {"a cell without text",
       "/Pattern cs /P3 scn BT /F1 20 Tf 100 700 Td (W) Tj ET",
       {92, 702, 98, 708},
       ""},
      // After a gs that sets the font the glyphs may be anywhere.
      {"a gs that sets the font, then a glyph",
       after_gs + "[(W)] TJ ET",
       {300, 702, 308, 708},
       kUnreadTile},
      {"a gs that sets the font, then a TJ without a string",
       after_gs + "[-500 () 300] TJ ET",
       {300, 702, 308, 708},
       ""},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = reach_glyph_page(c.content);
    expect_reach(c, reach_on_page(doc, c.content, {c.rect}));
  }
}

// A glyph whose font box is far wider than its text box paints every tile
// of the row the rectangle covers: 63 of them are read by the fill that
// precedes it, a 64th is past what the proof follows.
TEST(PatternReach, SixtyThreeTilePlacementsPassAndSixtyFourRefuse) {
  const std::string content =
      "/Pattern cs /P1 scn 0 700 630 10 re f BT /F2 10 Tf 300 702 Td (I) Tj ET";
  const ReachCase cases[] = {
      {"63 tiles, all read", content, {1, 701, 629, 709}, ""},
      {"64 tiles", content, {1, 701, 639, 709}, kTooManyTiles},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = reach_glyph_page(c.content);
    expect_reach(c, reach_on_page(doc, c.content, {c.rect}));
  }
}

// Each case paints a tile the page walk did not read, under the rectangle,
// where the glyph can reach although a looser reading of the glyph state
// would place it elsewhere.
TEST(PatternReach, GlyphsTheStateCannotBoundAreFollowedWhereverTheyMayPaint) {
  const ReachCase cases[] = {
      // A viewer keeps the text matrix across Q: the glyph is drawn at 20.
      {"a text matrix set inside q and Q",
       "/Pattern cs /P1 scn BT /F1 2 Tf 1 0 0 1 100 700 Tm q 10 0 0 10 100 700 Tm Q (W) Tj ET",
       {92, 702, 98, 708},
       kUnreadTile},
      // Readers take either operand; the walk drew it at 100 percent.
      {"a Tz with two operands",
       "/Pattern cs /P1 scn BT /F1 20 Tf 100 700 Td 100 10 Tz (W) Tj ET",
       {92, 702, 98, 708},
       kUnreadTile},
      // The pen (width 20, miter 1) reaches 10 units past the glyph box,
      // onto the tile from x 75.8 to 85.8, which the walk did not read.
      {"a stroked outline reaching past the glyph box",
       "/Pattern CS /P2 SCN 20 w 1 M 1 Tr BT /F1 20 Tf 100 700 Td (W) Tj ET",
       {81, 702, 85, 708},
       kUnreadTile},
      // The form shows its glyph in the pattern the page selected.
      {"a form that inherits the text pattern",
       "/Pattern cs /P1 scn q 1 0 0 1 100 700 cm /Fm Do Q",
       {112, 702, 116, 708},
       kUnreadTile},
      // The form shows no text, but the cell it fills shows "I" in P1 at
      // x 122, whose glyph box reaches the P1 tile from x 130.
      {"a form without text filling with an inherited pattern whose cell shows text",
       "/Pattern cs /P4 scn q 1 0 0 1 100 700 cm /Fm2 Do Q",
       {132, 702, 138, 708},
       kUnreadTile},
      // The second glyph is drawn one em below the first, not beside it; the page walk lays it
      // out there too, so the tile under it was read.
      {"a vertical font",
       "/Pattern cs /P1 scn BT /F4 20 Tf 100 700 Td <00010002> Tj ET",
       {92, 652, 98, 658},
       ""},
  };
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = reach_glyph_page(c.content);
    expect_reach(c, reach_on_page(doc, c.content, {c.rect}));
  }
}

// The page read the tile at x 90 with its translation off by a relative
// 0.9 or 1.1 millionths.
TEST(PatternReach, APlacementWithinAMillionthOfAReadOneCountsAsRead) {
  const std::string content(kGlyphW);
  Document doc = reach_glyph_page(content);
  const fonts::FontMap fonts = reach_fonts(doc);
  const std::vector<Rect> rects{{92, 702, 98, 708}};
  for (const auto& [off, read] : {std::pair{0.9e-6, true}, {1.1e-6, false}}) {
    SCOPED_TRACE(off);
    const HiddenLog log = reach_log_of(kTextPattern, Mat3{1, 0, 0, 1, 90 * (1 + off), 700});
    const ReachOutcome out = unlogged_text_pattern_tiles(doc, kPage, content, fonts, log, rects);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->has_value(), !read) << out->value_or("");
  }
}

TEST(PatternReach, WithoutATilingPatternInTheLogThePageIsNotRead) {
  // Content that does not decode: reading it would be an error.
  const std::string content = "BT (x) Tj ET BI /W 1 /H 1 ID \x80";
  Document doc = load_objects(one_page_bodies(
      "", "", {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "BT (x) Tj ET")}));
  const fonts::FontMap fonts;
  const std::vector<Rect> rects{{0, 0, 612, 792}};
  for (const HiddenLog& log : {HiddenLog{}, reach_log_of(ObjectId{5, 0})}) {
    const uint64_t parsed = content_ops_parsed_on_thread();
    const ReachOutcome out = unlogged_text_pattern_tiles(doc, kPage, content, fonts, log, rects);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(out->has_value()) << **out;
    EXPECT_EQ(content_ops_parsed_on_thread(), parsed);
  }
}

// Bodies from object 5: Helvetica, the text cell, then `forms`, each a form
// with a box far around the rectangle, its content and its XObjects.
struct ReachForm {
  std::string content;
  std::string xobjects;  // "/N 8 0 R ..."
};
Document reach_forms_page(std::string_view content, std::string_view page_xobjects,
                          const std::vector<ReachForm>& forms) {
  std::vector<std::string> bodies{"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                  reach_text_cell()};
  for (const ReachForm& f : forms) {
    bodies.push_back(stream_body(
        fmt::format("/Type /XObject /Subtype /Form /BBox [-100000 -100000 100000 100000] "
                    "/Resources << /XObject << {} >> >>",
                    f.xobjects),
        f.content));
  }
  return load_objects(one_page_bodies(
      content, fmt::format("/Resources << /XObject << {} >> >>", page_xobjects), bodies));
}

struct ReachBudgetCase {
  const char* name;
  std::string content;
  std::string page_xobjects;
  std::vector<ReachForm> forms;
  std::string refusal;  // empty: the proof holds
};

// A form chain of `depth` forms from object 7, the last showing text.
ReachBudgetCase reach_nested(const char* name, size_t depth, std::string refusal) {
  ReachBudgetCase c{name, "/R Do", "/R 7 0 R", {}, std::move(refusal)};
  for (size_t k = 0; k + 1 < depth; ++k) {
    c.forms.push_back({"/N Do", fmt::format("/N {} 0 R", 8 + k)});
  }
  c.forms.push_back({"BT (x) Tj ET", ""});
  return c;
}

// Two draws of a binary tree of 11 levels of forms from object 7, whose
// children sit at distinct offsets (2047 walks a draw), then `leaves` draws
// of a lone text form: the page and the trees make 4095 walks.
ReachBudgetCase reach_tree(const char* name, size_t leaves, std::string refusal) {
  constexpr size_t kLevels = 11;
  ReachBudgetCase c{name,
                    "/R Do q 1 0 0 1 0 5 cm /R Do Q",
                    fmt::format("/R 7 0 R /L {} 0 R", 7 + kLevels),
                    {},
                    std::move(refusal)};
  for (size_t k = 0; k + 1 < kLevels; ++k) {
    const double offset = std::ldexp(1.0, static_cast<int>(k)) / 1024;
    c.forms.push_back({fmt::format("q /N Do Q q 1 0 0 1 {} 0 cm /N Do Q", offset),
                       fmt::format("/N {} 0 R", 8 + k)});
  }
  c.forms.push_back({"BT (x) Tj ET", ""});
  c.forms.push_back({"BT (x) Tj ET", ""});
  for (size_t i = 0; i < leaves; ++i)
    c.content += fmt::format(" q 1 0 0 1 0 {} cm /L Do Q", 10 * (i + 1));
  return c;
}

// 3600 draws at distinct places of a form of 1204 operators: more than the
// operator budget in fewer walks than the walk budget.
ReachBudgetCase reach_long_form() {
  ReachBudgetCase c{"operators", "", "/F 7 0 R", {}, ""};
  for (int i = 0; i < 3600; ++i) c.content += fmt::format("q 1 0 0 1 0 {} cm /F Do Q\n", i);
  std::string form = "BT (x) Tj ET";
  for (int i = 0; i < 1200; ++i) form += " n";
  c.forms.push_back({form, ""});
  c.refusal = fmt::format(
      "pattern-unlogged-tile: proving where the page's text patterns show through glyphs would "
      "take more than {} operators",
      kMaxReachOps);
  return c;
}

TEST(PatternReach, TheWorkBudgetsRefuseEachWithItsOwnText) {
  const std::string walks = fmt::format(
      "pattern-unlogged-tile: proving where the page's text patterns show through glyphs would "
      "take more than {} stream walks",
      kMaxReachStreamWalks);
  const std::string nesting =
      fmt::format("pattern-unlogged-tile: streams nested more than {} deep under a text pattern",
                  kMaxReachNesting);
  const ReachBudgetCase cases[] = {
      reach_tree("4096 stream walks", 1, ""),
      reach_tree("4097 stream walks", 2, walks),
      reach_nested("the page and 63 forms", 63, ""),
      reach_nested("a 64th form below them", 64, nesting),
      reach_long_form(),
      {"a form that does not decode",
       "/F Do",
       "/F 7 0 R",
       {{"BT (x) Tj ET BI /W 1 /H 1 ID \x80", ""}},
       "pattern-unlogged-tile: stream 7 0 R does not decode: "},
  };
  const std::vector<Rect> rects{{100, 100, 200, 200}};
  const fonts::FontMap fonts;
  for (const ReachBudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = reach_forms_page(c.content, c.page_xobjects, c.forms);
    const ReachOutcome out = unlogged_text_pattern_tiles(doc, kPage, c.content, fonts,
                                                         reach_log_of(kTextPattern), rects);
    ASSERT_TRUE(out) << out.error().text();
    if (c.refusal.empty()) {
      EXPECT_FALSE(out->has_value()) << **out;
      continue;
    }
    ASSERT_TRUE(out->has_value());
    EXPECT_TRUE((**out).starts_with(c.refusal)) << **out;
  }
}

TEST(PatternReach, FontBoxesComeFromTheNearestResourcesAndGrowToAtLeastAnEm) {
  const std::vector<std::string> bodies = one_page_bodies(
      "",
      "/Resources << /Font << /A 5 0 R /B 6 0 R /C 7 0 R /D 8 0 R /E 11 0 R /F 12 0 R /G 13 0 R /H "
      "16 0 R "
      ">> >>",
      {
          "<< /Type /Font /Subtype /Type1 /FontDescriptor 14 0 R >>",
          "<< /Type /Font /Subtype /TrueType /FontDescriptor 15 0 R >>",
          "<< /Type /Font /Subtype /Type3 /FontDescriptor 14 0 R >>",
          "<< /Type /Font /Subtype /Type0 /DescendantFonts [9 0 R] >>",
          "<< /Type /Font /Subtype /CIDFontType2 /FontDescriptor 10 0 R >>",
          "<< /Type /FontDescriptor /FontBBox [-1000 -300 2000 1100] >>",
          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
          "<< /Type /Font /BaseFont /Helvetica >>",
          "<< /Type /Font /Subtype /Type0 /DescendantFonts [] >>",
          "<< /Type /FontDescriptor /FontBBox [0 0 500 700] >>",
          "<< /Type /FontDescriptor /FontBBox [-100 -1250 1100 1200] >>",
          "<< /Type /Font /Subtype /Type1 /FontDescriptor 17 0 R >>",
          "<< /Type /FontDescriptor /FontBBox [800 900 200 100] >>",
      },
      "/Resources << /Font << /A 7 0 R /Z 11 0 R >> /ExtGState << /G1 << /Font [11 0 R 12] >> "
      "/G2 << /LW 2 >> >> >>");
  Document doc = load_objects(bodies);
  PageText facts;
  collect_page_font_facts(doc, kPage, facts);
  struct Case {
    const char* key;
    FontGeom geom;
  };
  const Case cases[] = {
      {"A", {0, -0.5, -1, 1.5, 1}}, {"B", {0, -0.6, -1.25, 1.6, 1.2}},
      {"C", {1, -0.5, -1, 1.5, 1}}, {"D", {0, -1.5, -1, 2.5, 1.1}},
      {"E", {0, -0.5, -1, 1.5, 1}}, {"F", {1, -0.5, -1, 1.5, 1}},
      {"G", {0, -0.5, -1, 1.5, 1}}, {"Z", {0, -0.5, -1, 1.5, 1}},
      {"H", {0, -0.5, -1, 1.5, 1}},
  };
  EXPECT_EQ(facts.font_geom.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto it = facts.font_geom.find(c.key);
    ASSERT_NE(it, facts.font_geom.end());
    EXPECT_EQ(it->second.kind, c.geom.kind);
    EXPECT_NEAR(it->second.x_min, c.geom.x_min, 1e-12);
    EXPECT_NEAR(it->second.y_min, c.geom.y_min, 1e-12);
    EXPECT_NEAR(it->second.x_max, c.geom.x_max, 1e-12);
    EXPECT_NEAR(it->second.y_max, c.geom.y_max, 1e-12);
  }
  EXPECT_EQ(facts.font_gstates, (std::unordered_set<std::string>{"G1"}));
}

TEST(PatternReach, SixNumbersAreReadOnlyFromSixNumericOperands) {
  Document doc = load_objects(one_page_bodies("", "", {"7.5"}));
  const Object num_ref(ObjectId{5, 0});
  const Object dangling(ObjectId{99, 0});
  const auto six = [](Object last) {
    return std::vector<Object>{Object(1), Object(0),    Object(0),
                               Object(1), Object(2.5F), std::move(last)};
  };
  EXPECT_EQ(nums6(doc, six(Object(3))), (std::array<double, 6>{1, 0, 0, 1, 2.5, 3}));
  EXPECT_EQ(nums6(doc, six(num_ref)), (std::array<double, 6>{1, 0, 0, 1, 2.5, 7.5}));
  EXPECT_FALSE(nums6(doc, six(dangling)));
  EXPECT_FALSE(nums6(doc, six(Object(Name{"x"}))));
  std::vector<Object> seven = six(Object(3));
  seven.push_back(Object(4));
  EXPECT_FALSE(nums6(doc, seven));
  EXPECT_FALSE(nums6(doc, std::span(seven).first(5)));
}

}  // namespace pattern_reach_test
}  // namespace velmora::pdf::paint::pattern_reach
