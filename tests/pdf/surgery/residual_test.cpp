// The residual check: which shows of a rewritten list still put a glyph inside a removal rectangle
// when the list is read again, and the fix passes that cut them.
#include "pdf/surgery/residual.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/content/encode.h"
#include "pdf/content/walker.h"

namespace velmora::pdf::paint {
namespace residual_test {

// A simple font whose codes from 'A' on are 500 thousandths wide: at size
// 10 each glyph is 5 units, the line's box from 2 below to 8 above the
// baseline.
fonts::FontMap half_em_font() {
  auto f = std::make_shared<fonts::FontResource>();
  f->base_font = "Half";
  f->subtype = "Type1";
  f->widths = std::vector<double>(26, 500);
  f->first_char = 'A';
  f->encoding_name = "WinAnsiEncoding";
  return fonts::FontMap{{"F1", f}};
}

std::vector<ContentOp> ops_of(std::string_view content) {
  auto walked = walk_content_from(content, half_em_font(), nullptr);
  EXPECT_TRUE(walked) << walked.error().text();
  return walked ? walked->ops : std::vector<ContentOp>{};
}

std::vector<TextItem> items_of(std::string_view content) {
  auto walked = walk_content_from(content, half_em_font(), nullptr);
  EXPECT_TRUE(walked) << walked.error().text();
  return walked ? walked->items : std::vector<TextItem>{};
}

std::vector<size_t> hits_of(std::string_view content, std::vector<Rect> rects) {
  auto hits = residual::residual_text_ops(ops_of(content), half_em_font(), rects, nullptr);
  EXPECT_TRUE(hits) << hits.error().text();
  return hits ? *hits : std::vector<size_t>{};
}

constexpr double kAnyY0 = 0;
constexpr double kAnyY1 = 800;

// One glyph "A" at x 100 .. 105: inset by a tenth it spans 100.5 .. 104.5,
// and a rectangle whose edge it only touches there takes it.
TEST(ResidualTextOps, HorizontalGlyphsAgainstRectangles) {
  struct Case {
    const char* name;
    const char* content;
    Rect rect;
    std::vector<size_t> hits;
  };
  const Case cases[] = {
      {"inset span touches the left edge",
       "BT /F1 10 Tf 100 700 Td (A) Tj ET",
       {104.5, kAnyY0, 120, kAnyY1},
       {3}},
      {"inset span stops short",
       "BT /F1 10 Tf 100 700 Td (A) Tj ET",
       {104.6, kAnyY0, 120, kAnyY1},
       {}},
      {"band inset touches the top", "BT /F1 10 Tf 100 700 Td (A) Tj ET", {90, 650, 120, 699}, {3}},
      {"band inset stops short", "BT /F1 10 Tf 100 700 Td (A) Tj ET", {90, 650, 120, 698.9}, {}},
      {"TJ adjustment moves the second glyph in",
       "BT /F1 10 Tf 100 700 Td [(A) -1000 (A)] TJ ET",
       {112, kAnyY0, 130, kAnyY1},
       {3}},
      {"no adjustment: the second glyph ends before",
       "BT /F1 10 Tf 100 700 Td [(A) 0 (A)] TJ ET",
       {112, kAnyY0, 130, kAnyY1},
       {}},
      {"two shows, only the second under",
       "BT /F1 10 Tf 100 700 Td (A) Tj 50 0 Td (B) Tj ET",
       {150, kAnyY0, 160, kAnyY1},
       {5}},
      {"empty strings",
       "BT /F1 10 Tf 100 700 Td () Tj [() -3000 ()] TJ ET",
       {0, kAnyY0, 600, kAnyY1},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hits_of(c.content, {c.rect}), c.hits);
  }
}

// A run turned by 45 degrees has no per-code boxes: its whole box hits only
// a rectangle it overlaps with some area.
// A slanted run is judged as glyph surgery cuts it: a glyph still shows when its centre lies
// under a rectangle; the corner of its box reaching under one is not enough.
TEST(ResidualTextOps, SlantedRunIsHitAtItsGlyphCentres) {
  const std::string content =
      "BT /F1 10 Tf 0.70710678 0.70710678 -0.70710678 0.70710678 100 700 Tm (AB) Tj ET";
  const std::vector<TextItem> items = items_of(content);
  ASSERT_EQ(items.size(), 1u);
  const TextItem& it = items[0];
  ASSERT_EQ(it.glyphs.size(), 2u);
  const GlyphPos& b = it.glyphs[1];
  const double cx = (2 * b.origin.x + 2 * b.end.x + 2 * b.ascent.x + 2 * b.descent.x) / 4;
  const double cy = (2 * b.origin.y + 2 * b.end.y + 2 * b.ascent.y + 2 * b.descent.y) / 4;
  EXPECT_EQ(hits_of(content, {Rect{it.x1, it.y0, it.x1 + 20, it.y1}}), std::vector<size_t>{});
  EXPECT_EQ(hits_of(content, {Rect{it.x1 - 0.5, it.y0, it.x1 + 20, it.y1}}), std::vector<size_t>{});
  EXPECT_EQ(hits_of(content, {Rect{cx - 0.5, cy - 0.5, cx + 0.5, cy + 0.5}}),
            std::vector<size_t>{3});
}

TEST(ResidualTextOps, NothingToReadHasNoHits) {
  EXPECT_EQ(hits_of("", {Rect{0, 0, 600, 800}}), std::vector<size_t>{});
  auto hits = residual::residual_text_ops({}, half_em_font(),
                                          std::vector<Rect>{Rect{0, 0, 600, 800}}, nullptr);
  ASSERT_TRUE(hits) << hits.error().text();
  EXPECT_TRUE(hits->empty());
}

TEST(ResidualFix, CutsWhatStillShowsAndRecordsItsMarkedContent) {
  std::vector<ContentOp> ops = ops_of(
      "/Span << /MCID 4 >> BDC BT /F1 10 Tf 100 700 Td (ABCD) Tj ET EMC "
      "/Span << /MCID 5 >> BDC BT /F1 10 Tf 300 700 Td (EFGH) Tj ET EMC");
  const std::vector<Rect> rects = {Rect{105, 690, 115, 720}};
  structtree::ScrubbedMcids mcids;
  auto fixed = residual::verify_and_fix_residual_text(ops, half_em_font(), rects, &mcids, nullptr);
  ASSERT_TRUE(fixed) << fixed.error().text();
  auto left = residual::residual_text_ops(ops, half_em_font(), rects, nullptr);
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_TRUE(left->empty());
  EXPECT_EQ(mcids.mcids, (std::set<int64_t>{4}));
  std::string text;
  auto walked = walk_content_from(*encode_ops_bi_safe(ops), half_em_font(), nullptr);
  ASSERT_TRUE(walked) << walked.error().text();
  for (const TextItem& it : walked->items) text += it.text;
  EXPECT_EQ(text.find('B'), std::string::npos) << text;
  EXPECT_EQ(text.find('C'), std::string::npos) << text;
  EXPECT_NE(text.find("EFGH"), std::string::npos) << text;
}

TEST(ResidualFix, NoRectanglesReadNothing) {
  // Content the walker refuses: with no rectangle it is never walked.
  std::vector<ContentOp> ops = {ContentOp{"BI", {Object(Name{"not an inline image"})}}};
  EXPECT_TRUE(residual::verify_and_fix_residual_text(ops, half_em_font(), {}, nullptr, nullptr));
  auto walked = residual::verify_and_fix_residual_text(
      ops, half_em_font(), std::vector<Rect>{Rect{0, 0, 1, 1}}, nullptr, nullptr);
  EXPECT_FALSE(walked);
}

}  // namespace residual_test
}  // namespace velmora::pdf::paint
