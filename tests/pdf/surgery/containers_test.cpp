// The in-place rewrite of the pattern cells and soft-mask groups a page draws: text under a
// rectangle at any placement is cut glyph by glyph and the stream written back under its own id,
// a container nothing reaches keeps its bytes, singular placements near a rectangle and work past
// the budgets refuse the page, and a redacted page saved and read back by qpdf and pdftotext.
#include "pdf/surgery/containers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/fontmap.h"
#include "pdf/content/walker.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/pages.h"
#include "pdf/surgery/canonical.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::xobject {
namespace containers_test {

using testkit::dict_of;
using testkit::name;

// The group's text, drawn at 100 680 it reads on the page from x 110 at
// baseline 700: "SECRET" to 150.56, " public" to 179.46, " kept" to 201.14.
constexpr std::string_view kGroupText = "BT /F1 10 Tf 10 20 Td (SECRET public kept) Tj ET";
// Over "SECRET" where the group is drawn at 100 680.
constexpr Rect kOverSecret{105, 690, 152, 720};

struct ContainersPage {
  Document doc;
  ObjectId page;
  ObjectId container;
  std::string content;
};

// A Letter page with Helvetica as /F1 drawing `page_content`.
testkit::PdfBuilder containers_test_builder(std::string_view page_content, ObjectId& font) {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(page_content);
  font = *b.page_dict().get("Resources")->as_dict()->get("Font")->as_dict()->get("F1")->as_ref();
  return b;
}

Dictionary containers_test_font_resources(ObjectId font) {
  return dict_of({{"Font", Object(dict_of({{"F1", Object(font)}}))}});
}

ContainersPage containers_test_finish(const testkit::PdfBuilder& b, ObjectId container,
                                      std::string_view page_content) {
  ContainersPage out{b.finish(), {}, container, std::string(page_content)};
  auto pages = page_list(out.doc);
  EXPECT_TRUE(pages && pages->size() == 1);
  if (pages && !pages->empty()) out.page = pages->front();
  return out;
}

// A page whose /GS1 has a soft mask whose group shows `group_content`
// (stored Flate-encoded when `compress`).
ContainersPage containers_test_mask_page(std::string_view page_content,
                                         std::string_view group_content = kGroupText,
                                         bool compress = false) {
  ObjectId font;
  testkit::PdfBuilder b = containers_test_builder(page_content, font);
  Stream group;
  group.dict = dict_of({{"Type", name("XObject")},
                        {"Subtype", name("Form")},
                        {"BBox", testkit::rect_array({0, 0, 300, 50})},
                        {"Group", Object(dict_of({{"S", name("Transparency")}}))},
                        {"Resources", Object(containers_test_font_resources(font))}});
  group.data = std::string(group_content);
  if (compress) {
    group.data = flate_encode(group.data);
    group.dict.set("Filter", name("FlateDecode"));
  }
  group.dict.set("Length", Object(static_cast<int64_t>(group.data.size())));
  const ObjectId id = b.add_object(Object(std::move(group)));
  Dictionary mask = dict_of({{"S", name("Luminosity")}, {"G", Object(id)}});
  Dictionary gs = dict_of({{"Type", name("ExtGState")}, {"SMask", Object(std::move(mask))}});
  b.page_dict()
      .get("Resources")
      ->as_dict()
      ->set("ExtGState", Object(dict_of({{"GS1", Object(std::move(gs))}})));
  return containers_test_finish(b, id, page_content);
}

// A page whose /P1 is a 200 x 30 tiling cell showing kGroupText from 100 680,
// repeated every `step` units.
ContainersPage containers_test_pattern_page(std::string_view page_content, double step) {
  ObjectId font;
  testkit::PdfBuilder b = containers_test_builder(page_content, font);
  Stream cell;
  cell.dict = dict_of(
      {{"PatternType", Object(int64_t{1})},
       {"PaintType", Object(int64_t{1})},
       {"TilingType", Object(int64_t{1})},
       {"BBox", testkit::rect_array({0, 0, 200, 30})},
       {"XStep", testkit::number(step)},
       {"YStep", testkit::number(step)},
       {"Matrix", Object(Array{testkit::number(1), testkit::number(0), testkit::number(0),
                               testkit::number(1), testkit::number(100), testkit::number(680)})},
       {"Resources", Object(containers_test_font_resources(font))}});
  cell.data = std::string(kGroupText);
  const ObjectId id = b.add_object(Object(std::move(cell)));
  b.page_dict().get("Resources")->as_dict()->set("Pattern", Object(dict_of({{"P1", Object(id)}})));
  return containers_test_finish(b, id, page_content);
}

std::expected<std::set<size_t>, PdfRsError> containers_test_run(ContainersPage& p,
                                                                std::span<const Rect> rects) {
  auto fonts = fonts::fonts_for_page(p.doc, p.page);
  EXPECT_TRUE(fonts.has_value());
  return rewrite_page_hidden_containers(p.doc, p.page, p.content, fonts ? *fonts : fonts::FontMap{},
                                        rects);
}

const Stream& containers_test_stream(const Document& doc, ObjectId id) {
  static const Stream kNone;
  const Object* obj = doc.find(id);
  EXPECT_TRUE(obj != nullptr && obj->is_stream());
  return obj != nullptr && obj->is_stream() ? *obj->as_stream() : kNone;
}

// The text the container's plain content shows with its own fonts.
std::string containers_test_text(const Document& doc, ObjectId id) {
  const Stream& s = containers_test_stream(doc, id);
  auto walked = walk_content_from(s.data, fonts::fonts_for_xobject(doc, s.dict), nullptr);
  EXPECT_TRUE(walked.has_value()) << walked.error().text();
  std::string text;
  for (const TextItem& item : walked ? walked->items : std::vector<TextItem>{}) text += item.text;
  return text;
}

std::string containers_test_error(const std::expected<std::set<size_t>, PdfRsError>& r) {
  return r ? std::string("<success>") : r.error().text();
}

TEST(ContainersRewriteTest, MaskGroupTextUnderARectangleIsCutInItsOwnStream) {
  // q 0, cm 1, gs 2: the group is drawn through operation 2.
  ContainersPage p = containers_test_mask_page("q 1 0 0 1 100 680 cm /GS1 gs 0 0 300 50 re f Q");
  const size_t objects_before = p.doc.objects.size();
  auto drawn = containers_test_run(p, std::vector<Rect>{kOverSecret});
  ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
  EXPECT_EQ(*drawn, (std::set<size_t>{2}));
  EXPECT_EQ(p.doc.objects.size(), objects_before) << "written back, not copied";
  // The space after the word starts inside the rectangle and goes with it.
  EXPECT_EQ(containers_test_text(p.doc, p.container), "public kept");
  const Stream& group = containers_test_stream(p.doc, p.container);
  EXPECT_FALSE(group.dict.contains("Filter"));
  const Object* length = group.dict.get("Length");
  ASSERT_TRUE(length != nullptr && length->as_int() != nullptr);
  EXPECT_EQ(*length->as_int(), static_cast<int64_t>(group.data.size()));
}

// One stream drawn at two places: the rectangles projected by every placement
// cut it, and each draw is reported.
TEST(ContainersRewriteTest, EveryPlacementProjectsTheRectanglesIntoTheContainer) {
  // Over " public" where the second draw (at 100 380) shows it.
  const std::vector<Rect> rects{kOverSecret, Rect{152, 390, 181, 420}};
  {
    ContainersPage p =
        containers_test_mask_page("q 1 0 0 1 100 680 cm /GS1 gs Q q 1 0 0 1 100 380 cm /GS1 gs Q");
    auto drawn = containers_test_run(p, rects);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
    EXPECT_EQ(*drawn, (std::set<size_t>{2, 6}));
    EXPECT_EQ(containers_test_text(p.doc, p.container), "kept");
  }
  {
    // A tiling cell repeated every 300 units, painted over the tile at its
    // origin and the one below it.
    ContainersPage p = containers_test_pattern_page(
        "/Pattern cs /P1 scn 100 680 200 30 re f 100 380 200 30 re f", 300);
    auto drawn = containers_test_run(p, rects);
    ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
    EXPECT_FALSE(drawn->empty());
    EXPECT_EQ(containers_test_text(p.doc, p.container), "kept");
  }
}

TEST(ContainersRewriteTest, AContainerNothingReachesKeepsItsBytes) {
  // The group's text is compressed: a write-back would store it plain.
  struct Case {
    const char* what;
    Rect rect;
  };
  const std::vector<Case> cases = {
      {"in the group's box, away from its text", Rect{300, 680, 400, 690}},
      // Within the unit the text box is grown by, so the rectangle is
      // projected and the glyphs are tested, but none is under it.
      {"just past the last glyph", Rect{201.5, 690, 210, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainersPage p =
        containers_test_mask_page("q 1 0 0 1 100 680 cm /GS1 gs Q", kGroupText, true);
    const Object before = *p.doc.find(p.container);
    auto drawn = containers_test_run(p, std::vector<Rect>{c.rect});
    ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
    EXPECT_TRUE(drawn->empty());
    EXPECT_EQ(*p.doc.find(p.container), before);
  }
}

// A group drawn flat (onto a line) cannot be cut by projection, and its
// text shows nowhere a viewer draws while text extraction still returns it:
// the page is refused wherever the rectangles lie, and the group is left as
// it was.
TEST(ContainersRewriteTest, ASingularPlacementRefusesThePage) {
  // The text lands on y = 700 from x 110 to about 201.14.
  const std::vector<Rect> cases = {Rect{120, 690, 130, 710}, Rect{110, 799, 150, 810},
                                   Rect{110, 801, 150, 810}, Rect{1000, 1000, 1010, 1010}};
  for (const Rect& rect : cases) {
    SCOPED_TRACE(rect.y0);
    ContainersPage p = containers_test_mask_page("q 1 0 0 0 100 700 cm /GS1 gs Q");
    const Object before = *p.doc.find(p.container);
    auto drawn = containers_test_run(p, std::vector<Rect>{rect});
    EXPECT_TRUE(containers_test_error(drawn).starts_with(
        "content-stream surgery failed: CONTENT_UNREADABLE: degenerate-text: "))
        << containers_test_error(drawn);
    EXPECT_EQ(*p.doc.find(p.container), before);
  }
}

std::string containers_test_budget_refusal(std::string_view label) {
  return fmt::format(
      "content-stream surgery failed: CONTENT_UNREADABLE: redacting the page's pattern cells and "
      "mask groups would take more than the engine allows ({}); refusing to redact",
      label);
}

// Each budget at its bound goes on and one past it refuses with its label.
TEST(ContainersRewriteTest, TheWorkBudgetsRefuseOnePastTheirBound) {
  // Rectangles x placements: 64 draws of the group against rectangles far
  // from its text.
  std::string sixty_four;
  for (int k = 0; k < 64; ++k) sixty_four += fmt::format("q 1 0 0 1 {} 0 cm /GS1 gs Q ", k);
  const Rect far{5000, 5000, 5001, 5001};
  for (const uint64_t rects :
       {kMaxContainerRectPlacements / 64, kMaxContainerRectPlacements / 64 + 1}) {
    SCOPED_TRACE(rects);
    ContainersPage p = containers_test_mask_page(sixty_four);
    auto drawn = containers_test_run(p, std::vector<Rect>(rects, far));
    if (rects * 64 <= kMaxContainerRectPlacements) {
      EXPECT_TRUE(drawn.has_value()) << drawn.error().text();
    } else {
      EXPECT_EQ(containers_test_error(drawn), containers_test_budget_refusal("rects x placements"));
    }
  }

  // Projected rectangles kept for one stream: one draw, every rectangle
  // over its text.
  for (const size_t rects : {kMaxProjectedRectsPerStream, kMaxProjectedRectsPerStream + 1}) {
    SCOPED_TRACE(rects);
    ContainersPage p = containers_test_mask_page("q 1 0 0 1 100 680 cm /GS1 gs Q");
    auto drawn = containers_test_run(p, std::vector<Rect>(rects, kOverSecret));
    if (rects <= kMaxProjectedRectsPerStream) {
      ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
      EXPECT_EQ(containers_test_text(p.doc, p.container), "public kept");
    } else {
      EXPECT_EQ(containers_test_error(drawn),
                containers_test_budget_refusal("projected rects in one stream"));
    }
  }

  // Text items x projected rectangles: one show more than the most
  // rectangles one stream may keep allow.
  std::string shows = "BT /F1 10 Tf 10 20 Td";
  const uint64_t items = kMaxContainerItemRectTests / kMaxProjectedRectsPerStream + 1;
  for (uint64_t k = 0; k < items; ++k) shows += " (S) Tj";
  shows += " ET";
  ContainersPage p = containers_test_mask_page("q 1 0 0 1 100 680 cm /GS1 gs Q", shows);
  auto drawn = containers_test_run(p, std::vector<Rect>(kMaxProjectedRectsPerStream, kOverSecret));
  EXPECT_EQ(containers_test_error(drawn),
            containers_test_budget_refusal("text items x projected rects"));
}

TEST(ContainersRewriteTest, ATextTilingPatternOverSixtyFourTilesRefuses) {
  // A 200 x 30 cell every 10 units, painted over 100 x 100: more tiles than
  // the log keeps.
  ContainersPage p = containers_test_pattern_page("/Pattern cs /P1 scn 100 680 100 100 re f", 10);
  auto drawn = containers_test_run(p, std::vector<Rect>{kOverSecret});
  EXPECT_EQ(containers_test_error(drawn),
            fmt::format("content-stream surgery failed: CONTENT_UNREADABLE: tiling pattern {} 0 R "
                        "shows text and is drawn over more than 64 tiles; the engine cannot prove "
                        "a redaction reaches every tile; refusing to redact",
                        p.container.num));
}

// The page entry end to end: the group's cut glyphs leave the saved file,
// the page's own text outside the rectangle stays where pdftotext reads it.
TEST(ContainersRewriteTest, TheRedactedPageSavedHoldsNoCutGlyphOfTheGroup) {
  ContainersPage p = containers_test_mask_page(
      "q 1 0 0 1 100 680 cm /GS1 gs 0 0 300 50 re f Q "
      "BT /F1 12 Tf 72 300 Td (Visible words) Tj ET");
  // kOverSecret in the Letter page's top-down canonical frame.
  const std::vector<CanonicalRect> rects{{105, 72, 152, 102}};
  auto out = canonical::paint_page_canonical_split(p.doc, 0, rects, rects, 0);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  auto saved = gc::save_gc_bytes(p.doc);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off";
  const std::string file = testkit::write_temp_file(saved->bytes).string();
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok()) << qdf.output;
  EXPECT_EQ(qdf.output.find("SECRET"), std::string::npos);
  EXPECT_NE(qdf.output.find("public kept"), std::string::npos);
  const testkit::ToolRun text =
      testkit::run_tool("pdftotext -layout " + testkit::shell_quote(file) + " -", 60);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text.output.find("Visible words"), std::string::npos) << text.output;
}

}  // namespace containers_test
}  // namespace velmora::pdf::paint::xobject
