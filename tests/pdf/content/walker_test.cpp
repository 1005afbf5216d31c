// The content walker: text state operators, glyph positions, font selection
// readings, refusals and budgets, nested forms and pattern cells, and the
// entry points.
#include "pdf/content/walker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf/content/cmap.h"
#include "pdf/content/refusal.h"
#include "support/pdf_objects.h"

namespace velmora::pdf {
namespace {

using testkit::load_objects;
using testkit::stream_body;

// A simple font whose codes 65.. have the given widths (thousandths).
FontId simple_font(std::string base, std::vector<double> widths, uint32_t first = 65) {
  auto f = std::make_shared<fonts::FontResource>();
  f->base_font = std::move(base);
  f->subtype = "Type1";
  f->widths = std::move(widths);
  f->first_char = first;
  f->encoding_name = "WinAnsiEncoding";
  return f;
}

// A font whose every code reads as `ch`: viewers that pick it see other text.
FontId constant_font(char ch) {
  auto f = std::make_shared<fonts::FontResource>();
  f->base_font = "Const";
  f->encoding_name = "WinAnsiEncoding";
  fonts::ByteCharMap map;
  for (int c = 0; c < 256; ++c) map.set(static_cast<uint8_t>(c), static_cast<char32_t>(ch));
  f->code_map = map;
  return f;
}

std::expected<WalkResult, PdfRsError> walk(std::string_view content, const fonts::FontMap& fonts = {}) {
  return walk_content_from(content, fonts, nullptr);
}

std::string refusal_text(std::string_view message) {
  return "content-stream surgery failed: CONTENT_UNREADABLE: " + std::string(message) + "; refusing to redact";
}

TEST(WalkerText, GlyphPositionsOfASimpleFont) {
  fonts::FontMap fonts{{"F1", simple_font("ABCDEF+Helvetica", {500, 500})}};
  auto r = walk("BT /F1 12 Tf (AB) Tj (A) Tj ET", fonts);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->items.size(), 2u);
  const TextItem& it = r->items[0];
  EXPECT_EQ(it.text, "AB");
  EXPECT_EQ(it.font_name, "Helvetica");
  ASSERT_EQ(it.glyphs.size(), 2u);
  EXPECT_EQ(it.glyphs[0].font_name, "ABCDEF+Helvetica");
  EXPECT_DOUBLE_EQ(it.glyphs[0].origin.x, 0);
  EXPECT_DOUBLE_EQ(it.glyphs[0].end.x, 6);
  EXPECT_DOUBLE_EQ(it.glyphs[1].origin.x, 6);
  EXPECT_DOUBLE_EQ(it.glyphs[0].size, 12);
  EXPECT_DOUBLE_EQ(it.glyphs[0].width_ratio, 1);
  EXPECT_EQ(it.glyphs[0].dir, (Point{1, 0}));
  EXPECT_DOUBLE_EQ(it.glyphs[0].ascent.y, 12 * 0.8);
  // The text matrix moved by the run's advance: the next string starts at 12.
  EXPECT_DOUBLE_EQ(r->items[1].glyphs[0].origin.x, 12);
  EXPECT_DOUBLE_EQ(it.x0, 0);
  EXPECT_DOUBLE_EQ(it.x1, 12);
  EXPECT_DOUBLE_EQ(it.y0, -0.2 * 12);
  EXPECT_DOUBLE_EQ(it.y1, 0.8 * 12);
  EXPECT_DOUBLE_EQ(it.em_size, 12);
  EXPECT_DOUBLE_EQ(it.advance_scale, 12);
  ASSERT_EQ(it.segments.size(), 1u);
  const auto& seg = std::get<ShowSegment>(it.segments[0]);
  EXPECT_EQ(seg.code_lens, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(seg.advances, (std::vector<double>{500, 500}));
}

TEST(WalkerText, CodesOfSeveralScalarsGiveContinuationGlyphsAtTheCodesEnd) {
  // A ToUnicode map reading code A as "A", B as "fi", C as "é" and D as U+1F600.
  auto tu = std::make_shared<cmap::CMap>();
  tu->codespace_lens = {1};
  tu->key_lens = {1};
  tu->map = {{"A", "A"}, {"B", "fi"}, {"C", "\xC3\xA9"}, {"D", "\xF0\x9F\x98\x80"}};
  auto font = std::make_shared<fonts::FontResource>(*simple_font("Map", {500, 400, 300, 200}));
  font->to_unicode = tu;
  fonts::FontMap fonts{{"F1", font}};
  auto r = walk("BT /F1 10 Tf [(AB) -100 (CD)] TJ ET", fonts);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->items.size(), 1u);
  const TextItem& it = r->items[0];
  EXPECT_EQ(it.text, "Afi\xC3\xA9\xF0\x9F\x98\x80");
  struct Want {
    char32_t ch;
    bool continuation;
    double origin_x;
    double end_x;
  };
  // B's "i" stands at B's end; the adjustment moves C and D on by 1.
  const std::vector<Want> want{{U'A', false, 0, 5},
                               {U'f', false, 5, 9},
                               {U'i', true, 9, 9},
                               {U'\u00E9', false, 10, 13},
                               {U'\U0001F600', false, 13, 15}};
  ASSERT_EQ(it.glyphs.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(it.glyphs[k].ch, want[k].ch);
    EXPECT_EQ(it.glyphs[k].continuation, want[k].continuation);
    EXPECT_DOUBLE_EQ(it.glyphs[k].origin.x, want[k].origin_x);
    EXPECT_DOUBLE_EQ(it.glyphs[k].end.x, want[k].end_x);
  }
  ASSERT_EQ(it.segments.size(), 3u);
  const auto& first = std::get<ShowSegment>(it.segments[0]);
  const auto& second = std::get<ShowSegment>(it.segments[2]);
  EXPECT_EQ(first.code_lens, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(first.advances, (std::vector<double>{500, 400}));
  EXPECT_EQ(second.code_lens, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(second.advances, (std::vector<double>{300, 200}));
}

TEST(WalkerText, NoFontShowsLatin1AtSizeOne) {
  auto r = walk("BT (a\xE9) Tj (b) Tj ET");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].text, "a\xC3\xA9");
  EXPECT_DOUBLE_EQ(r->items[0].glyphs[1].origin.x, 0.5);
  EXPECT_DOUBLE_EQ(r->items[1].glyphs[0].origin.x, 1.0);
  EXPECT_EQ(r->items[0].font_name, "");
}

TEST(WalkerText, TjArrayAdjustsAndSegments) {
  fonts::FontMap fonts{{"F1", simple_font("Helvetica", {500, 500})}};
  auto r = walk("BT /F1 10 Tf [(A) 250 (B)] TJ ET", fonts);
  ASSERT_TRUE(r) << r.error().text();
  const TextItem& it = r->items.at(0);
  ASSERT_EQ(it.segments.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ShowSegment>(it.segments[0]));
  EXPECT_DOUBLE_EQ(std::get<AdjustSegment>(it.segments[1]).value, 250);
  EXPECT_TRUE(std::holds_alternative<ShowSegment>(it.segments[2]));
  // B starts after A's 5 units, moved back by 0.25 * 10.
  EXPECT_DOUBLE_EQ(it.glyphs.at(1).origin.x, 5 - 2.5);
}

TEST(WalkerText, LineOperatorsAndQuotes) {
  struct Case {
    const char* content;
    double x, y;  // origin of the last item's first glyph (identity start)
  };
  const Case cases[] = {
      {"BT 10 20 Td (a) Tj ET", 10, 20},
      {"BT 5 Td (a) Tj ET", 0, 0},                  // one operand: nothing
      {"BT 0 -14 TD T* (a) Tj ET", 0, -28},         // TD sets the leading to 14
      {"BT 12 TL (x) Tj ' (a) Tj ET", 0, -12},    // bare quote moves to the next line only
      {"BT 12 TL \" (a) Tj ET", 0, 0},              // bare double quote changes nothing
      {"BT 12 TL 3 1 (a) \" ET", 0, -12},
      {"Q Q BT (a) Tj ET", 0, 0},                   // unmatched Q ignored
      {"q 2 0 0 2 100 100 cm Q BT (a) Tj ET", 0, 0},
      {"2 0 0 2 100 100 cm BT 1 0 0 1 5 5 Tm (a) Tj ET", 110, 110},
  };
  for (const Case& c : cases) {
    auto r = walk(c.content);
    ASSERT_TRUE(r) << c.content << ": " << r.error().text();
    ASSERT_FALSE(r->items.empty()) << c.content;
    const GlyphPos& g = r->items.back().glyphs.at(0);
    EXPECT_DOUBLE_EQ(g.origin.x, c.x) << c.content;
    EXPECT_DOUBLE_EQ(g.origin.y, c.y) << c.content;
  }
}

TEST(WalkerText, DoubleQuoteSetsSpacing) {
  // Word spacing 3 applies to the space, character spacing 1 to every code.
  auto r = walk("BT 3 1 (a b) \" ET");
  ASSERT_TRUE(r) << r.error().text();
  const auto& gl = r->items.at(0).glyphs;
  ASSERT_EQ(gl.size(), 3u);
  EXPECT_DOUBLE_EQ(gl[1].origin.x, 0.5 + 1);
  EXPECT_DOUBLE_EQ(gl[2].origin.x, 0.5 + 1 + 0.5 + 1 + 3);
}

TEST(WalkerRefusals, MessagesWordForWord) {
  fonts::FontMap fonts{{"F1", simple_font("Helvetica", {500, 500})},
                       {"F2", simple_font("Times", {600, 600})},
                       {"F3", constant_font('Z')}};
  struct Case {
    const char* content;
    std::string message;  // empty: the walk passes
  };
  const std::string ambiguous_size =
      "font-size-ambiguous: text is shown after a font-selecting operator (`Tf`, or `gs` with `/Font`) whose "
      "operands viewers read as different font sizes, so each draws it at a different size and place";
  const std::string degenerate =
      "degenerate-text: text is shown at a size no viewer draws (a zero or vanishing font size or `Tz`, or a "
      "singular text matrix, CTM or form /Matrix, or one that collapses an axis) while every viewer's text "
      "extraction still returns it";
  const Case cases[] = {
      {"BT /F1 12 /F3 10 Tf (AB) Tj ET",
       "a font-selecting operator (`Tf`, or `gs` with `/Font`) whose operands viewers read as different fonts is "
       "followed by text that reads differently in each of them"},
      {"BT /F1 12 /F2 10 Tf (AB) Tj ET", ambiguous_size},
      {"BT /F1 12 /F2 10 Tf (  ) Tj ET", ""},
      {"BT (A) (B) Tj ET", "a `Tj` operator carries 2 different text operands (viewers disagree on which one they show)"},
      {"BT (A) (A) Tj ET", ""},
      {"BT 0 Tz (A) Tj ET", degenerate},
      {"BT 0 Tz (  ) Tj ET", ""},
      {"0 0 0 0 0 0 cm BT (1) Tj ET", degenerate},
      {"BT /F1 0 Tf (A) Tj ET", degenerate},
  };
  for (const Case& c : cases) {
    auto r = walk(c.content, fonts);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.content << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.content;
      EXPECT_EQ(r.error().text(), refusal_text(c.message)) << c.content;
    }
  }
}

TEST(WalkerState, SelectFontReadings) {
  const FontId f = simple_font("F", {}), g = simple_font("G", {}), a = simple_font("A", {}),
               b = simple_font("B", {}), c = simple_font("C", {});
  {
    TextState s;
    const FontPick picks[] = {FontChoice{f, 12}, FontChoice{f, 12}};
    ASSERT_TRUE(s.select_font(picks));
    EXPECT_EQ(s.font, f);
    EXPECT_TRUE(s.alt_fonts.empty());
    EXPECT_FALSE(s.size_ambiguous);
    EXPECT_TRUE(s.font_selected);
  }
  {
    TextState s;
    const FontPick picks[] = {FontChoice{f, 12}, FontChoice{g, 12}};
    ASSERT_TRUE(s.select_font(picks));
    EXPECT_EQ(s.alt_fonts, std::vector<FontId>{g});
  }
  {
    TextState s;
    const FontPick picks[] = {FontChoice{f, 12}, FontChoice{f, 10}};
    ASSERT_TRUE(s.select_font(picks));
    EXPECT_DOUBLE_EQ(s.font_size, 12);
    EXPECT_TRUE(s.size_ambiguous);
  }
  {
    TextState s;
    const FontPick picks[] = {FontChoice{nullptr, 0}, FontChoice{f, 0}};
    ASSERT_TRUE(s.select_font(picks));
    EXPECT_DOUBLE_EQ(s.font_size, 0);
    EXPECT_EQ(s.alt_fonts, std::vector<FontId>{f});
  }
  {
    TextState s;
    s.font = f;
    s.alt_fonts = {a, b};
    const FontPick picks[] = {FontChoice{g, 10}};
    ASSERT_TRUE(s.select_font(picks));
    EXPECT_EQ(s.font, g);
    EXPECT_TRUE(s.alt_fonts.empty());
  }
  {
    TextState s;
    s.font = f;
    s.alt_fonts = {a, b, c};
    const FontPick picks[] = {std::nullopt, FontChoice{g, 10}};
    auto r = s.select_font(picks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              refusal_text("font-candidates: font-selecting operators (`Tf`, or `gs` with `/Font`) whose operands "
                           "viewers read differently leave more than 3 other fonts the text may be shown in"));
    EXPECT_EQ(s.font, f);
    EXPECT_EQ(s.alt_fonts.size(), 3u);
  }
}

TEST(WalkerState, KeysLogAndSubsetTags) {
  TextState s1, s2;
  s2.ctm = Mat3::translate(5, 5);
  EXPECT_EQ(s1.key(), s2.key());
  s2.tlm = Mat3::translate(1, 0);
  EXPECT_NE(s1.key(), s2.key());

  WalkCtx quiet(false);
  quiet.record(LogRecord{s1, {}, nullptr, ObjectId{7, 0}, Mat3::identity()});
  EXPECT_FALSE(quiet.hidden_log.has_value());

  WalkCtx ctx(true);
  const LogRecord rec{s1, {}, nullptr, ObjectId{7, 0}, Mat3::identity()};
  ctx.record(rec);
  ctx.record(rec);
  ASSERT_EQ(ctx.hidden_log->at(ObjectId{7, 0}).variants.size(), 1u);
  EXPECT_EQ(ctx.hidden_log->at(ObjectId{7, 0}).variants[0].placements.size(), 1u);
  LogRecord moved = rec;
  moved.placement = Mat3::translate(10, 0);
  ctx.record(moved);
  EXPECT_EQ(ctx.hidden_log->at(ObjectId{7, 0}).variants[0].placements.size(), 2u);

  EXPECT_EQ(strip_subset_tag("ABCDEF+Helvetica"), "Helvetica");
  EXPECT_EQ(strip_subset_tag("ABCDeF+Helvetica"), "ABCDeF+Helvetica");
  EXPECT_EQ(strip_subset_tag("ABCDEF+"), "ABCDEF+");
}

TEST(WalkerBudgets, TextVolumeAndOperators) {
  WalkCtx ctx(false);
  ASSERT_TRUE(ctx.count_text(kMaxPageTextChars));
  auto over = ctx.count_text(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(),
            refusal_text("text-volume: a page's text, with every form it draws and every copy, is more than 300000 "
                         "characters"));

  // Through a walk: 300,000 characters pass, the 300,001st is refused.
  EXPECT_TRUE(walk("BT (" + std::string(300000, 'a') + ") Tj ET"));
  auto big = walk("BT (" + std::string(300000, 'a') + ") Tj (b) Tj ET");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("text-volume: "), std::string::npos);

  // The operator budget spans every stream of the page: with 7,999,998
  // already walked, a stream of two operators reaches 8,000,000 and passes,
  // one of three reaches 8,000,001 and is refused.
  const std::string ops_message =
      refusal_text("a page's content, with every form, pattern cell and mask group it draws, is more than 8000000 "
                   "operators");
  for (const auto& [content, ok] : {std::pair{"q Q", true}, std::pair{"q Q n", false}}) {
    WalkCtx c(false);
    c.ops_walked = kMaxWalkOps - 2;
    std::vector<ObjectId> chain;
    auto r = walk_content_inner_budgeted(content, {}, std::nullopt, chain, Mat3::identity(), c, nullptr, false,
                                         nullptr);
    EXPECT_EQ(r.has_value(), ok) << content;
    if (!ok && !r) {
      EXPECT_EQ(r.error().text(), ops_message);
    }
  }
}

TEST(WalkerCanonical, DoubleQuoteOperands) {
  ContentOp op{"\"", {Object(int64_t{1}), Object(int64_t{2}), Object(int64_t{3}), Object(String{"x", false})}};
  auto c = canonical_show(op);
  ASSERT_TRUE(c && *c);
  ASSERT_EQ((*c)->operands.size(), 3u);
  EXPECT_EQ((*c)->operands[0], Object(int64_t{2}));
  EXPECT_EQ((*c)->operands[1], Object(int64_t{3}));
  ContentOp one{"\"", {Object(int64_t{7}), Object(String{"x", false})}};
  auto d = canonical_show(one);
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->operands[0], Object(int64_t{0}));
  EXPECT_EQ((*d)->operands[1], Object(int64_t{7}));
  EXPECT_FALSE(*canonical_show(ContentOp{"TJ", {Object(String{"x", false})}}));
  EXPECT_FALSE(*canonical_show(ContentOp{"Tf", {}}));
}

// A page (object 3) whose resources name forms; `forms` are object bodies
// from number 4 on.
std::vector<std::string> page_with(std::string_view page_content, std::string_view resources,
                                   const std::vector<std::string>& forms) {
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << {} >> /Contents {} 0 R >>",
                  resources, 4 + forms.size()),
  };
  objs.insert(objs.end(), forms.begin(), forms.end());
  objs.push_back(stream_body("", page_content));
  return objs;
}

std::expected<CountedWalk, PdfRsError> walk_page(const Document& doc, std::string_view content) {
  return walk_content_canonical_counted(content, {}, doc, ObjectId{3, 0}, Mat3::identity());
}

// Forms 4 .. 4 + depth - 1, each drawing the next; the last shows text.
std::vector<std::string> nested_forms(size_t depth) {
  std::vector<std::string> forms;
  for (size_t k = 0; k < depth; ++k) {
    const bool last = k + 1 == depth;
    const std::string res = last ? "" : fmt::format("/Resources << /XObject << /X {} 0 R >> >>", 5 + k);
    forms.push_back(stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100] " + res,
                                last ? "BT (A) Tj ET" : "/X Do"));
  }
  return forms;
}

TEST(WalkerNested, FormsEnteredUpToTwelveLevels) {
  {
    const Document doc = load_objects(page_with("/X Do", "/XObject << /X 4 0 R >>", nested_forms(12)));
    auto r = walk_page(doc, "/X Do");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].text, "A");
    EXPECT_EQ(r->items[0].op_index, 0u);
    EXPECT_EQ(r->text_chars, 1u);
  }
  {
    const Document doc = load_objects(page_with("/X Do", "/XObject << /X 4 0 R >>", nested_forms(13)));
    auto r = walk_page(doc, "/X Do");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              refusal_text("form 16 0 R shows text more than 12 levels of nested forms, pattern cells and mask "
                           "groups deep"));
  }
}

TEST(WalkerNested, FormPlacementSelfDrawAndPathOnlyForms) {
  const std::vector<std::string> forms = {
      // 4: shows text under its /Matrix and draws itself.
      stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 50 60] "
                  "/Resources << /XObject << /Self 4 0 R >> >>",
                  "BT (A) Tj ET /Self Do"),
      // 5: only a path.
      stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 10 10 re f"),
  };
  const Document doc = load_objects(page_with("", "/XObject << /X 4 0 R /P 5 0 R >>", forms));
  auto r = walk_page(doc, "q 1 0 0 1 5 5 cm /X Do Q /P Do");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_DOUBLE_EQ(r->items[0].glyphs[0].origin.x, 55);
  EXPECT_DOUBLE_EQ(r->items[0].glyphs[0].origin.y, 65);
  EXPECT_EQ(r->items[0].op_index, 2u);

  // Nothing is entered without a scope; the Do stays among the operations.
  auto alone = walk_content_from("/X Do", {}, nullptr);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->items.empty());
  ASSERT_EQ(alone->ops.size(), 1u);
  EXPECT_EQ(alone->ops[0].op, "Do");

  // A single-level walk reports each draw site.
  const ResolutionScope scope{&doc, hidden::ScopeNode::root(hidden::page_scope(doc, ObjectId{3, 0}))};
  auto level = walk_level("/X Do 1 0 0 1 7 7 cm /X Do", {}, scope, nullptr);
  ASSERT_TRUE(level) << level.error().text();
  EXPECT_TRUE(level->items.empty());
  ASSERT_EQ(level->do_sites.size(), 2u);
  EXPECT_EQ(level->do_sites[0].op_index, 0u);
  EXPECT_EQ(level->do_sites[1].op_index, 2u);
  EXPECT_EQ(level->do_sites[1].id, (ObjectId{4, 0}));
  EXPECT_DOUBLE_EQ(level->do_sites[1].ctm.e, 7);
}

// A walk that hands its operations to an observer keeps none of them, and finds what a walk that
// keeps them finds: the same items at the same operation indexes, the same draw sites.
TEST(WalkerNested, ObservedWalksKeepNoOperationsAndFindTheSame) {
  const Document doc = load_objects(page_with("", "/XObject << /X 4 0 R >>", nested_forms(1)));
  const ResolutionScope scope{&doc, hidden::ScopeNode::root(hidden::page_scope(doc, ObjectId{3, 0}))};
  const std::string content = "BT /F1 10 Tf 5 6 Td (AB) Tj ET q 1 0 0 1 7 7 cm /X Do Q BT (C) ' ET";
  std::vector<std::string> seen;
  const PageOpObserver note = [&](const ContentOp& op) { seen.push_back(op.op); };
  const auto same_items = [](const std::vector<TextItem>& a, const std::vector<TextItem>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].text, b[i].text);
      EXPECT_EQ(a[i].op_index, b[i].op_index);
      EXPECT_DOUBLE_EQ(a[i].x0, b[i].x0);
      EXPECT_DOUBLE_EQ(a[i].y1, b[i].y1);
    }
  };

  auto kept = walk_content_from(content, {}, nullptr);
  ASSERT_TRUE(kept) << kept.error().text();
  auto observed = walk_content_from(content, {}, nullptr, &note);
  ASSERT_TRUE(observed) << observed.error().text();
  EXPECT_TRUE(observed->ops.empty());
  ASSERT_EQ(seen.size(), kept->ops.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], kept->ops[i].op) << i;
  ASSERT_EQ(kept->items.size(), 2u);
  same_items(kept->items, observed->items);

  seen.clear();
  auto level = walk_level(content, {}, scope, nullptr);
  ASSERT_TRUE(level) << level.error().text();
  auto level_observed = walk_level(content, {}, scope, nullptr, &note);
  ASSERT_TRUE(level_observed) << level_observed.error().text();
  EXPECT_TRUE(level_observed->ops.empty());
  EXPECT_EQ(seen.size(), level->ops.size());
  same_items(level->items, level_observed->items);
  ASSERT_EQ(level->do_sites.size(), 1u);
  ASSERT_EQ(level_observed->do_sites.size(), 1u);
  EXPECT_EQ(level_observed->do_sites[0].op_index, level->do_sites[0].op_index);
  EXPECT_EQ(level_observed->do_sites[0].id, (ObjectId{4, 0}));
  EXPECT_DOUBLE_EQ(level_observed->do_sites[0].ctm.e, 7);
}

TEST(WalkerNested, UndecodableFormIsRefused) {
  const std::vector<std::string> forms = {stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode", "not deflate data")};
  const Document doc = load_objects(page_with("", "/XObject << /X 4 0 R >>", forms));
  auto r = walk_page(doc, "/X Do");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), refusal_text("form 4 0 R shows text but does not decode"));
}

TEST(WalkerNested, PatternCellTextAtEveryTile) {
  // A 10 x 10 cell showing "AB", painted over a 30 x 10 rectangle: three tiles.
  const std::vector<std::string> forms = {stream_body(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
      "/Resources << >>",
      "BT 1 0 0 1 1 1 Tm (AB) Tj ET")};
  const Document doc = load_objects(page_with("", "/Pattern << /P1 4 0 R >>", forms));
  auto r = walk_page(doc, "/Pattern cs /P1 scn 0 0 30 10 re f");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->items.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r->items[k].text, "AB");
    EXPECT_EQ(r->items[k].op_index, 3u);
    EXPECT_DOUBLE_EQ(r->items[k].glyphs[0].origin.x, 1 + 10.0 * static_cast<double>(k));
  }
  EXPECT_EQ(r->copy_chars, 4u);
  EXPECT_EQ(r->text_chars, 6u);
}

TEST(WalkerNested, EmptyCellIsNotReplicated) {
  // A cell whose only show operator shows nothing: read once, placed nowhere.
  const std::vector<std::string> forms = {stream_body(
      "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10",
      "BT () Tj ET")};
  const Document doc = load_objects(page_with("", "/Pattern << /P1 4 0 R >>", forms));
  auto r = walk_page(doc, "/Pattern cs /P1 scn 0 0 600 600 re f 0 0 600 600 re f");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->items.empty());
  EXPECT_EQ(r->copy_chars, 0u);
}

}  // namespace
}  // namespace velmora::pdf
