// Glyph surgery of one text show: which codes go under which rectangles, the gaps they leave as
// quantised TJ adjustments, the line move and spacing of ' and ", composite codes cut whole,
// quarter-turned and skewed runs, the emptied form, the rectangle index against a plain scan,
// and the RDBG lines.
#include "pdf/surgery/glyph_surgery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/encode.h"
#include "pdf/content/fonts.h"
#include "pdf/content/walker.h"
#include "pdf/text/rectindex.h"

namespace velmora::pdf::paint::glyph_surgery {
namespace {

// A simple font whose codes from `first` on have these widths (thousandths of an em).
fonts::SharedFont surgery_width_font(std::vector<double> widths, uint32_t first = 65) {
  auto f = std::make_shared<fonts::FontResource>();
  f->base_font = "Plain";
  f->subtype = "Type1";
  f->widths = std::move(widths);
  f->first_char = first;
  f->encoding_name = "WinAnsiEncoding";
  return f;
}

// Helvetica as the font layer reads a non-embedded standard-14 font: its own widths.
fonts::SharedFont surgery_helvetica() {
  Dictionary d;
  d.set("Type", Object(Name{"Font"}));
  d.set("Subtype", Object(Name{"Type1"}));
  d.set("BaseFont", Object(Name{"Helvetica"}));
  d.set("Encoding", Object(Name{"WinAnsiEncoding"}));
  Document doc;
  auto f = fonts::parse_font(doc, Object(std::move(d)));
  EXPECT_TRUE(f.has_value());
  return std::make_shared<fonts::FontResource>(f ? *f : fonts::FontResource{});
}

// A Type0 font with Identity-H (or `encoding`) codes: two bytes a code, every CID 1000 wide,
// CIDs 1..4 reading as W, X, Y, Z.
fonts::SharedFont surgery_identity_h_font(std::string_view encoding = "Identity-H") {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "4 beginbfchar\n<0001> <0057>\n<0002> <0058>\n<0003> <0059>\n<0004> <005A>\nendbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  Document doc;
  Dictionary tu;
  tu.set("Length", Object(static_cast<int64_t>(cmap.size())));
  const ObjectId tu_id{10, 0};
  doc.objects[tu_id] = Object(Stream{std::move(tu), cmap});
  Dictionary cid;
  cid.set("Type", Object(Name{"Font"}));
  cid.set("Subtype", Object(Name{"CIDFontType2"}));
  cid.set("BaseFont", Object(Name{"Ming"}));
  cid.set("DW", Object(int64_t{1000}));
  const ObjectId cid_id{11, 0};
  doc.objects[cid_id] = Object(std::move(cid));
  Dictionary d;
  d.set("Type", Object(Name{"Font"}));
  d.set("Subtype", Object(Name{"Type0"}));
  d.set("BaseFont", Object(Name{"Ming"}));
  d.set("Encoding", Object(Name{std::string(encoding)}));
  d.set("DescendantFonts", Object(Array{Object(cid_id)}));
  d.set("ToUnicode", Object(tu_id));
  auto f = fonts::parse_font(doc, Object(std::move(d)));
  EXPECT_TRUE(f.has_value());
  return std::make_shared<fonts::FontResource>(f ? *f : fonts::FontResource{});
}

// The first show of `content` walked, with its operation.
struct WalkedShow {
  WalkResult walk;
  TextItem item;
  ContentOp op;
};

WalkedShow surgery_walk_first(std::string_view content, const fonts::FontMap& fonts) {
  auto r = walk_content_from(content, fonts, nullptr);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  if (!r || r->items.empty()) {
    ADD_FAILURE() << "no text item in " << content;
    return {};
  }
  WalkedShow w{std::move(*r), {}, {}};
  w.item = w.walk.items.front();
  w.op = w.walk.ops.at(w.item.op_index);
  return w;
}

std::string surgery_encoded(const std::vector<ContentOp>& ops) {
  auto e = encode_ops(ops);
  return e ? *e : "<" + e.error().text() + ">";
}

// The walked operations with the show replaced by `replacement`, encoded and walked again.
std::expected<WalkResult, PdfRsError> surgery_rewalk(const WalkedShow& w,
                                                     const std::vector<ContentOp>& replacement,
                                                     const fonts::FontMap& fonts) {
  std::vector<ContentOp> ops = w.walk.ops;
  const auto at = ops.begin() + static_cast<std::ptrdiff_t>(w.item.op_index);
  ops.insert(ops.erase(at), replacement.begin(), replacement.end());
  return walk_content_from(surgery_encoded(ops), fonts, nullptr);
}

// A rectangle from x0 to x1 across every line of the fixtures (y -100 .. 100).
Rect surgery_column(double x0, double x1) { return Rect{x0, -100, x1, 100}; }

// Codes of 500 thousandths at size 10 from x = 0: code i spans [5i, 5i + 5]; its hit box,
// shrunk by a tenth, [5i + 0.5, 5i + 4.5].
TEST(GlyphSurgeryCut, ShowsCutAlongTheBaseline) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500, 500, 500, 510})}};
  struct Case {
    const char* label;
    const char* show;  // between "BT /F1 10 Tf " and " ET"
    std::vector<Rect> rects;
    const char* want;  // the replacement, encoded; empty: unchanged
  };
  const std::vector<Case> cases = {
      {"middle code", "(ABC) Tj", {surgery_column(6, 9)}, "[(A) -500(C)] TJ\n"},
      {"positive gap rounds up", "(AEC) Tj", {surgery_column(6, 9)}, "[(A) -550(C)] TJ\n"},
      {"every code", "(AB) Tj", {surgery_column(-50, 50)}, "[-1000] TJ\n"},
      {"nothing under the rectangle", "(ABC) Tj", {surgery_column(40, 60)}, ""},
      {"no rectangle", "(ABC) Tj", {}, ""},
      // The shrunk box of A ends at 4.5: a rectangle starting there takes it, one starting at
      // 4.6 (overlapping A by less than a tenth of its width) leaves it.
      {"shrunk edge touches", "(AB) Tj", {surgery_column(4.5, 4.5)}, "[-500(B)] TJ\n"},
      {"overlap under a tenth", "(AB) Tj", {surgery_column(4.6, 5.4)}, ""},
      // -120 between kept codes stays exact; 30 beside the removed C joins its gap.
      {"adjustments",
       "[(A) -120 (B) 30 (C)] TJ",
       {surgery_column(12, 14)},
       "[(A) -120(B) -500] TJ\n"},
      {"adjustment summed into the gap",
       "[(A) 100 (B) -100 (C)] TJ",
       {surgery_column(6, 8)},
       "[(A) -500(C)] TJ\n"},
      {"strings merge across segments",
       "[(AB) (CD)] TJ",
       {surgery_column(6, 9)},
       "[(A) -500(CD)] TJ\n"},
      {"literal and hex stay apart",
       "[(AB) <4344>] TJ",
       {surgery_column(1, 4)},
       "[-500(B)<4344>] TJ\n"},
      {"two rectangles",
       "(ABCD) Tj",
       {surgery_column(1, 4), surgery_column(11, 14)},
       "[-500(B) -500(D)] TJ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WalkedShow w = surgery_walk_first(std::string("BT /F1 10 Tf ") + c.show + " ET", fonts);
    const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, c.rects, nullptr);
    if (std::string_view(c.want).empty()) {
      EXPECT_FALSE(out.changed);
      EXPECT_EQ(out.ops, std::vector<ContentOp>{w.op});
    } else {
      EXPECT_TRUE(out.changed);
      EXPECT_EQ(surgery_encoded(out.ops), c.want);
    }
  }
}

// The example of "Smith" cut from "John Smith", with the widths the font layer gives
// Helvetica: 667 + 833 + 222 + 278 + 556 = 2556 thousandths, written as 2600. Walking the
// result again puts "John " where it was and shows nothing else.
TEST(GlyphSurgeryCut, JohnSmithInHelvetica) {
  const fonts::FontMap fonts{{"F1", surgery_helvetica()}};
  const WalkedShow w = surgery_walk_first("BT /F1 10 Tf 100 700 Td (John Smith) Tj ET", fonts);
  ASSERT_EQ(w.item.glyphs.size(), 10u);
  const Rect smith{w.item.glyphs[5].origin.x, 690, w.item.glyphs[9].end.x, 720};
  const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, {&smith, 1}, nullptr);
  ASSERT_TRUE(out.changed);
  EXPECT_EQ(surgery_encoded(out.ops), "[(John ) -2600] TJ\n");
  ASSERT_EQ(out.ops.size(), 1u);
  EXPECT_TRUE(out.ops[0].operands.at(0).as_array()->at(1).is_real());

  auto again = surgery_rewalk(w, out.ops, fonts);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(again->items.size(), 1u);
  EXPECT_EQ(again->items[0].text, "John ");
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(again->items[0].glyphs[k].origin, w.item.glyphs[k].origin) << k;
  }
}

// The replacement of ' and " keeps what the operator does besides showing: the line move, and
// for " the word and character spacing, so the show after it lands where it did.
TEST(GlyphSurgeryCut, QuoteFormsKeepLineMoveAndSpacing) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500, 500})}};
  struct Case {
    const char* label;
    const char* show;
    const char* want;
  };
  // B is 500 + 2 (Tc) * 1000 / 10 = 700 wide under the spacing of ".
  const std::vector<Case> cases = {
      {"quote", "(AB) '", "T*\n[(A) -500] TJ\n"},
      {"double quote", "1 2 (AB) \"", "1 Tw\n2 Tc\nT*\n[(A) -700] TJ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string content = std::string("BT /F1 10 Tf 14 TL 0 100 Td ") + c.show + " (C) Tj ET";
    const WalkedShow w = surgery_walk_first(content, fonts);
    // B spans [5, 10] after ', [7, 14] after " (A is 700 wide too).
    const Rect b = surgery_column(8, 13);
    const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, {&b, 1}, nullptr);
    ASSERT_TRUE(out.changed);
    EXPECT_EQ(surgery_encoded(out.ops), c.want);

    auto again = surgery_rewalk(w, out.ops, fonts);
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_EQ(again->items.size(), 2u);
    EXPECT_EQ(again->items[0].text, "A");
    EXPECT_EQ(again->items[0].glyphs[0].origin, w.item.glyphs[0].origin);
    const TextItem& after = again->items[1];
    const TextItem& before = w.walk.items.at(1);
    EXPECT_EQ(after.text, "C");
    EXPECT_EQ(after.glyphs[0].origin, before.glyphs[0].origin);
    // The same spacing in force: C advances as it did.
    EXPECT_EQ(std::get<ShowSegment>(after.segments.at(0)).advances,
              std::get<ShowSegment>(before.segments.at(0)).advances);
  }
}

// Composite codes are two bytes each: the cut takes whole codes and keeps the hex form.
TEST(GlyphSurgeryCut, IdentityHCodesCutOnCodeBoundaries) {
  const fonts::FontMap fonts{{"F1", surgery_identity_h_font()}};
  const WalkedShow w = surgery_walk_first("BT /F1 10 Tf <000100020003> Tj ET", fonts);
  ASSERT_TRUE(w.item.composite);
  ASSERT_EQ(w.item.text, "WXY");
  const Object w_code{String{std::string("\x00\x01", 2), true}};
  const Object y_code{String{std::string("\x00\x03", 2), true}};
  // Each code is 1000 wide at size 10: X spans [10, 20].
  const Rect x = surgery_column(12, 18);
  const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, {&x, 1}, nullptr);
  ASSERT_TRUE(out.changed);
  EXPECT_EQ(out.ops,
            (std::vector<ContentOp>{{"TJ", {Object(Array{w_code, Object(-1000.0F), y_code})}}}));

  // A rectangle over the second half of W and the first of X takes both; none splits a code.
  const Rect wx = surgery_column(6, 14);
  const GlyphOutcome both = rewrite_text_op_per_glyph_ex(w.op, w.item, {&wx, 1}, nullptr);
  EXPECT_EQ(both.ops, (std::vector<ContentOp>{{"TJ", {Object(Array{Object(-2000.0F), y_code})}}}));
}

// Runs that are not horizontal are cut code by code on their per-code boxes: a glyph set along
// an axis by its box, a slanted one by its centre; composite runs of one-byte codes lose every
// glyph with their gap kept.
// Identity-V codes go down a column: each 1 em below the last, 1 em wide about the pen's x.
// A removed code leaves a positive adjustment, which moves the pen down in vertical writing.
TEST(GlyphSurgeryCut, IdentityVCodesCutDownTheColumn) {
  const fonts::FontMap fonts{{"F1", surgery_identity_h_font("Identity-V")}};
  const WalkedShow w =
      surgery_walk_first("BT /F1 10 Tf 1 0 0 1 50 100 Tm <000100020003> Tj ET", fonts);
  ASSERT_TRUE(w.item.vertical);
  ASSERT_EQ(w.item.glyphs.size(), 3U);
  const GlyphPos& x_glyph = w.item.glyphs[1];
  EXPECT_NEAR(x_glyph.origin.x, 50, 1e-9);
  EXPECT_NEAR(x_glyph.origin.y - w.item.glyphs[0].origin.y, -10, 1e-9);
  EXPECT_NEAR(x_glyph.end.y - x_glyph.origin.y, -10, 1e-9);
  EXPECT_NEAR(w.item.x0, 45, 1e-9);
  EXPECT_NEAR(w.item.x1, 55, 1e-9);
  // X's box: x in [45, 55], y from its top (origin) down 10.
  const Rect x{40, x_glyph.origin.y - 7, 60, x_glyph.origin.y - 3};
  const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, {&x, 1}, nullptr);
  ASSERT_TRUE(out.changed);
  const Object w_code{String{std::string("\x00\x01", 2), true}};
  const Object y_code{String{std::string("\x00\x03", 2), true}};
  EXPECT_EQ(out.ops,
            (std::vector<ContentOp>{{"TJ", {Object(Array{w_code, Object(1000.0F), y_code})}}}));
  auto again = surgery_rewalk(w, out.ops, fonts);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->items.size(), 1U);
  ASSERT_EQ(again->items[0].glyphs.size(), 2U);
  EXPECT_NEAR(again->items[0].glyphs[1].origin.y, w.item.glyphs[2].origin.y, 1e-6);
  EXPECT_NEAR(again->items[0].glyphs[1].origin.x, w.item.glyphs[2].origin.x, 1e-6);
}

TEST(GlyphSurgeryCut, RunsThatAreNotHorizontal) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500, 500})}};
  struct Case {
    const char* label;
    const char* matrix;
    Rect rect;
    const char* want;  // empty: unchanged
  };
  // Turned up, code i of (ABC) spans y in [5i, 5i + 5] and x in [-8, 2].
  const std::vector<Case> cases = {
      {"turned up", "0 1 -1 0 0 0 Tm", Rect{-100, 6, 100, 9}, "[(A) -500(C)] TJ\n"},
      {"turned down", "0 -1 1 0 0 0 Tm", Rect{-100, -9, 100, -6}, "[(A) -500(C)] TJ\n"},
      {"turned up, missed", "0 1 -1 0 0 0 Tm", Rect{20, 6, 30, 9}, ""},
      // At 45 degrees the centres of A, B and C lie at 0.7071 (5i - 0.5, 5i + 5.5).
      {"45 degrees, on B's centre", "0.7071 0.7071 -0.7071 0.7071 0 0 Tm", Rect{2, 6, 4.5, 9},
       "[(A) -500(C)] TJ\n"},
      {"45 degrees, over B's box but not its centre", "0.7071 0.7071 -0.7071 0.7071 0 0 Tm",
       Rect{4, 4, 6, 5.5}, ""},
      {"45 degrees, far away", "0.7071 0.7071 -0.7071 0.7071 0 0 Tm", Rect{200, 200, 201, 201},
       ""},
      // Upside down, code i spans x in [-5i - 5, -5i] and y in [-8, 2].
      {"upside down", "-1 0 0 -1 0 0 Tm", Rect{-9, -5, -6, 0}, "[(A) -500(C)] TJ\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WalkedShow w =
        surgery_walk_first(std::string("BT /F1 10 Tf ") + c.matrix + " (ABC) Tj ET", fonts);
    const GlyphOutcome out = rewrite_text_op_per_glyph_ex(w.op, w.item, {&c.rect, 1}, nullptr);
    if (std::string_view(c.want).empty()) {
      EXPECT_FALSE(out.changed);
      EXPECT_EQ(out.ops, std::vector<ContentOp>{w.op});
    } else {
      EXPECT_TRUE(out.changed);
      EXPECT_EQ(surgery_encoded(out.ops), c.want);
    }
  }

  // A composite font whose codes all came out one byte long: no per-code boxes are trusted.
  WalkedShow w = surgery_walk_first("BT /F1 10 Tf (ABC) Tj ET", fonts);
  w.item.composite = true;
  EXPECT_FALSE(rotated_per_code_boxes(w.item).has_value());
  const Rect far = surgery_column(300, 400);
  EXPECT_EQ(surgery_encoded(rewrite_text_op_per_glyph_ex(w.op, w.item, {&far, 1}, nullptr).ops),
            "[-1500] TJ\n");
}

TEST(GlyphSurgeryCut, PerCodeBoxesOfQuarterTurns) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500})}};
  const WalkedShow w = surgery_walk_first("BT /F1 10 Tf 0 1 -1 0 50 60 Tm (AB) Tj ET", fonts);
  const auto boxes = rotated_per_code_boxes(w.item);
  ASSERT_TRUE(boxes.has_value());
  ASSERT_EQ(boxes->size(), 2u);
  // Ascent 0.8 and descent -0.2 of 10 points across the baseline x = 50, which runs upwards.
  EXPECT_DOUBLE_EQ((*boxes)[1].x0, 42);
  EXPECT_DOUBLE_EQ((*boxes)[1].x1, 52);
  EXPECT_DOUBLE_EQ((*boxes)[1].y0, 65);
  EXPECT_DOUBLE_EQ((*boxes)[1].y1, 70);

  // More codes than shown glyphs: none.
  WalkedShow odd = w;
  odd.item.glyphs.pop_back();
  EXPECT_FALSE(rotated_per_code_boxes(odd.item).has_value());
  // A code without a box counts as removed.
  const StripOutcome short_list = rewrite_text_op_strip_where(
      w.op, w.item, false, [](const Rect&) { return false; },
      std::span<const Rect>(boxes->data(), 1));
  EXPECT_EQ(short_list.removed, 1u);
  EXPECT_EQ(surgery_encoded(short_list.ops), "[(A) -500] TJ\n");
}

// Records the boxes a glyph test was asked about, answering from a list.
struct SurgeryRecordingTest {
  std::vector<Rect>* seen;
  std::vector<bool> answers;
  bool operator()(const Rect& r) {
    seen->push_back(r);
    return answers.at(seen->size() - 1);
  }
};

TEST(GlyphSurgeryStrip, CallerTestSeesEachCodeInShowOrder) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500, 500})}};
  const WalkedShow w = surgery_walk_first("BT /F1 10 Tf 20 30 Td [(AB) 1000 (C)] TJ ET", fonts);
  std::vector<Rect> seen;
  SurgeryRecordingTest recorder{&seen, {false, true, false}};
  const StripOutcome out = rewrite_text_op_strip_where(w.op, w.item, false, recorder, std::nullopt);
  EXPECT_EQ(out.removed, 1u);
  // B's 500 and the adjustment's -1000 make one gap of -500, written back as 500.
  EXPECT_EQ(surgery_encoded(out.ops), "[(A) 500(C)] TJ\n");
  ASSERT_EQ(seen.size(), 3u);
  // Baseline stretches across the item's box; the adjustment of 1000 moves the pen back 10.
  const double xs[3][2] = {{20, 25}, {25, 30}, {20, 25}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(seen[k].x0, xs[k][0]) << k;
    EXPECT_DOUBLE_EQ(seen[k].x1, xs[k][1]) << k;
    EXPECT_DOUBLE_EQ(seen[k].y0, w.item.y0) << k;
    EXPECT_DOUBLE_EQ(seen[k].y1, w.item.y1) << k;
  }
  // Strip-all takes every code without asking.
  seen.clear();
  SurgeryRecordingTest silent{&seen, {}};
  const StripOutcome all = rewrite_text_op_strip_where(w.op, w.item, true, silent, std::nullopt);
  EXPECT_EQ(all.removed, 3u);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(surgery_encoded(all.ops), "[-500] TJ\n");
}

// Records that cannot be cut along the baseline lose the whole show at once.
TEST(GlyphSurgeryStrip, UnplaceableRecordsGiveTheEmptiedForm) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500})}};
  const WalkedShow base = surgery_walk_first("BT /F1 10 Tf 14 TL 1 2 (AB) \" ET", fonts);
  const auto never = [](const Rect&) { return false; };
  const std::vector<ContentOp> emptied{
      {"\"", {Object(int64_t{1}), Object(int64_t{2}), Object(String{})}}};

  WalkedShow flat = base;
  flat.item.advance_scale = 0;
  WalkedShow short_advances = base;
  std::get<ShowSegment>(short_advances.item.segments.at(0)).advances.pop_back();
  WalkedShow long_codes = base;
  std::get<ShowSegment>(long_codes.item.segments.at(0)).code_lens = {1, 2};
  for (const WalkedShow* w : {&flat, &short_advances, &long_codes}) {
    const StripOutcome r = rewrite_text_op_strip_where(w->op, w->item, false, never, std::nullopt);
    EXPECT_EQ(r.removed, 1u);
    EXPECT_EQ(r.ops, emptied);
  }
}

TEST(GlyphSurgeryEmptied, KeepsTheOperatorsSideEffects) {
  const Object s{String{"x", false}};
  const Object zero{int64_t{0}};
  const Object empty{String{}};
  struct Case {
    ContentOp op;
    ContentOp want;
  };
  const std::vector<Case> cases = {
      {{"Tj", {s}}, {"Tj", {empty}}},
      {{"TJ", {Object(Array{s})}}, {"TJ", {Object(Array{})}}},
      {{"'", {s}}, {"'", {empty}}},
      {{"\"", {Object(int64_t{3}), Object(1.5F), s}},
       {"\"", {Object(int64_t{3}), Object(1.5F), empty}}},
      {{"\"", {s}}, {"\"", {zero, zero, empty}}},
      // A string in a spacing place is never carried over: a viewer may read it as the text.
      {{"\"", {s, s, s}}, {"\"", {zero, zero, empty}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(empty_carryover_then_tj(c.op), c.want) << c.op.op << " " << c.op.operands.size();
  }
}

// The index only narrows the search: over rectangles of every kind (tall, inverted, NaN,
// touching a glyph box's shrunk edge from below and above) the cut is the same with it.
TEST(GlyphSurgeryIndex, AnswersAsThePlainScan) {
  const fonts::FontMap fonts{{"F1", surgery_width_font(std::vector<double>(26, 500))}};
  std::vector<WalkedShow> shows;
  shows.push_back(surgery_walk_first("BT /F1 10 Tf (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj ET", fonts));
  shows.push_back(surgery_walk_first(
      "BT /F1 10 Tf 0 1 -1 0 60 0 Tm (ABCDEFGHIJKLMNOPQRSTUVWXYZ) Tj ET", fonts));
  // The horizontal line's box is y in [-2, 8]; shrunk, [-1, 7]. The turned line runs up
  // x = 60 from y = 0 to 130, its codes 5 high.
  const std::vector<Rect> pool = {
      {3, -5, 4, -1},      {13, 7, 14, 9},     {23, -1.1, 24, -1.05}, {33, 7.01, 34, 8},
      {40, -300, 41, 300}, {52, 5, 51, 3},     {NAN, 0, 62, 1},       {71, NAN, 72, 2},
      {80, 2, 81, 2},      {55, 40, 65, 44},   {58, 90, 62, 91},      {57, 120, 63, 125},
      {90, -1, 95, -1},    {100, 7, 101, 7.5}, {-10, -10, -9, -9},    {110, 0, 111, 0.5},
  };
  uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  size_t changed = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<Rect> rects;
    for (const Rect& r : pool) {
      if (next() % 3 == 0) rects.push_back(r);
    }
    const rectindex::RectYIndex index(rects);
    for (const WalkedShow& w : shows) {
      const GlyphOutcome plain = rewrite_text_op_per_glyph_ex(w.op, w.item, rects, nullptr);
      const GlyphOutcome indexed = rewrite_text_op_per_glyph_ex(w.op, w.item, rects, &index);
      EXPECT_EQ(plain.ops, indexed.ops) << "round " << round;
      EXPECT_EQ(plain.changed, indexed.changed) << "round " << round;
      changed += plain.changed ? 1 : 0;
    }
  }
  EXPECT_GT(changed, 100u);  // the table cuts, not only leaves alone
}

class SurgeryDebugEnv {
 public:
  SurgeryDebugEnv() { ::setenv("RDBG", "1", 1); }
  ~SurgeryDebugEnv() { ::unsetenv("RDBG"); }
  SurgeryDebugEnv(const SurgeryDebugEnv&) = delete;
  SurgeryDebugEnv& operator=(const SurgeryDebugEnv&) = delete;
};

TEST(GlyphSurgeryDebug, LinesOnStandardErrorUnderRdbg) {
  const fonts::FontMap fonts{{"F1", surgery_width_font({500, 500, 500})}};
  const WalkedShow skew =
      surgery_walk_first("BT /F1 10 Tf 0.6 0.8 -0.8 0.6 0 0 Tm (ABC) Tj ET", fonts);
  const WalkedShow flat = surgery_walk_first("BT /F1 10 Tf (ABC) Tj ET", fonts);
  const Rect r = surgery_column(6, 9);

  ::testing::internal::CaptureStderr();
  (void)rewrite_text_op_per_glyph_ex(skew.op, skew.item, {&r, 1}, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  SurgeryDebugEnv env;
  ::testing::internal::CaptureStderr();
  (void)rewrite_text_op_per_glyph_ex(skew.op, skew.item, {&r, 1}, nullptr);
  (void)rewrite_text_op_per_glyph_ex(flat.op, flat.item, {&r, 1}, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RDBG paint-op unreliable: text=\"ABC\" multibyte=false shown=3 ndir=(0.60,0.80) "
            "rescue=true\n");
  WalkedShow none = flat;
  none.item.glyphs.clear();
  ::testing::internal::CaptureStderr();
  (void)rewrite_text_op_per_glyph_ex(none.op, none.item, {&r, 1}, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "RDBG rotboxes: shown empty\n"
            "RDBG paint-op unreliable: text=\"ABC\" multibyte=false shown=0 ndir=(9.90,9.90) "
            "rescue=false\n");
}

}  // namespace
}  // namespace velmora::pdf::paint::glyph_surgery
