// The page redaction entry: nothing read when there is nothing to do, the frame and page lookups'
// refusals, the bars-only content (the page's bytes kept, then what closes them and the bars),
// rectangles carried through a turned frame, and whole redactions proven by the outside tools: the
// glyphs under a rectangle leave the saved file, the rest stays where it was drawn, and the bar
// renders black whatever transparency or transformation the page leaves in force.
#include "pdf/surgery/canonical.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/doc/gc.h"
#include "pdf/objmodel/pages.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::canonical {
namespace {

using testkit::dict_of;
using testkit::name;
using testkit::number;

constexpr std::string_view kCanonJohnSmith = "BT /F1 12 Tf 72 700 Td (John Smith) Tj ET";

// "Smith" at 12 pt in Helvetica, in the canonical frame of a Letter page:
// "John " advances 29.352, "Smith" 30.672 from x 72; the baseline is at 92.
constexpr CanonicalRect kCanonOverSmith{101.5, 80, 140, 96};

Document canon_one_page(std::string_view content, int rotate = 0) {
  testkit::PdfBuilder b;
  b.add_page().font("F1");
  if (!content.empty()) b.content(content);
  if (rotate != 0) b.rotate(rotate);
  return b.finish();
}

ObjectId canon_page_id(const Document& doc, size_t index = 0) {
  auto pages = page_list(doc);
  EXPECT_TRUE(pages && pages->size() > index);
  return pages && pages->size() > index ? pages->at(index) : ObjectId{};
}

std::string canon_page_bytes(const Document& doc, size_t index = 0) {
  auto content = content_for_page(doc, canon_page_id(doc, index));
  EXPECT_TRUE(content) << content.error().text();
  return content ? content->bytes : std::string();
}

std::string canon_error(const std::expected<SplitOutcome, PdfRsError>& r) {
  return r ? std::string("<success>") : r.error().text();
}

TEST(CanonicalSplitTest, NothingToDoReadsNothing) {
  Document empty;  // no page tree at all: any read would fail
  auto out = paint_page_canonical_split(empty, 0, {}, {}, 0);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->notes.empty());
  EXPECT_FALSE(out->changed);
}

TEST(CanonicalSplitTest, AFrameThatCannotBeUndoneOrAMissingPageRefuses) {
  const std::vector<CanonicalRect> rects{kCanonOverSmith};
  struct Case {
    const char* what;
    std::optional<Object> user_unit;
    uint32_t page;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a zero unit squashes the frame", Object(0), 0,
       "content-stream surgery failed: page frame CTM not invertible"},
      // A NaN determinant passes the size test; its inverse maps every
      // rectangle nowhere, which would remove nothing and call it done.
      {"a NaN unit", Object(std::nanf("")), 0,
       "content-stream surgery failed: page frame CTM not invertible"},
      {"the page count as index", std::nullopt, 1, "page index 1 out of range (page count = 1)"},
  };
  for (const Case& c : cases) {
    for (const uint8_t mode : {uint8_t{0}, uint8_t{2}}) {
      Document doc = canon_one_page(kCanonJohnSmith);
      if (c.user_unit) doc.find(canon_page_id(doc))->as_dict()->set("UserUnit", *c.user_unit);
      const std::string before = canon_page_bytes(doc);
      EXPECT_EQ(canon_error(paint_page_canonical_split(doc, c.page, rects, rects, mode)),
                c.expected)
          << c.what << ", mode " << int{mode};
      EXPECT_EQ(canon_page_bytes(doc), before) << c.what;
    }
  }
}

// The bar of kCanonOverSmith in user space, as the encoder writes it.
constexpr std::string_view kCanonSmithBar = "q\n/VelmoraOpq gs\n0 0 0 rg\n101.5 696 38.5 16 re\nf\nQ\n";

TEST(CanonicalSplitTest, BarsOnlyKeepsTheBytesAndClosesWhatTheyLeaveOpen) {
  struct Case {
    const char* what;
    std::string content;
    std::string after_content;  // between the kept bytes and their "\n" and the bar
  };
  const std::vector<Case> cases = {
      {"balanced", std::string(kCanonJohnSmith), ""},
      {"an open q scaling", "q 2 0 0 2 0 0 cm " + std::string(kCanonJohnSmith), "Q\n"},
      {"a scale outside any q", "2 0 0 2 0 0 cm " + std::string(kCanonJohnSmith),
       "q\n0.5 0 0 0.5 0 0 cm\n"},
  };
  for (const Case& c : cases) {
    Document doc = canon_one_page(c.content);
    const std::string before = canon_page_bytes(doc);
    const std::vector<CanonicalRect> bars{kCanonOverSmith};
    auto out = paint_page_canonical_split(doc, 0, bars, bars, 2);
    ASSERT_TRUE(out) << c.what << ": " << out.error().text();
    EXPECT_TRUE(out->changed);
    std::string expected = before + "\n" + c.after_content + std::string(kCanonSmithBar);
    if (c.after_content.starts_with("q\n")) expected += "Q\n";
    expected += "\n";  // the reader's own line end after the stream
    EXPECT_EQ(canon_page_bytes(doc), expected) << c.what;
  }
}

TEST(CanonicalSplitTest, BarsOnlyOnAnEmptyPageIsTheBarAlone) {
  Document doc = canon_one_page("");
  const std::vector<CanonicalRect> bars{kCanonOverSmith};
  auto out = paint_page_canonical_split(doc, 0, {}, bars, 2);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(canon_page_bytes(doc), "\n" + std::string(kCanonSmithBar) + "\n");
}

TEST(CanonicalSplitTest, ATurnedPagesRectangleMapsThroughItsCorners) {
  // Turned a quarter clockwise, the displayed top-left is the user origin
  // and the displayed axes are user y and x.
  Document doc = canon_one_page("", 90);
  const std::vector<CanonicalRect> bars{{100, 50, 140, 60}};
  auto out = paint_page_canonical_split(doc, 0, {}, bars, 2);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_NE(canon_page_bytes(doc).find("50 100 10 40 re\n"), std::string::npos)
      << canon_page_bytes(doc);
}

// A page whose graphics state at its end would make a bar see-through and
// misplaced: fill and stroke alpha 0.3 and a doubling matrix left in force
// by a q it never closes. The text lands where kCanonJohnSmith draws it.
Document canon_hostile_page() {
  testkit::PdfBuilder b;
  b.add_page().font("F1").content(
      "/GS0 gs q 2 0 0 2 0 0 cm BT /F1 6 Tf 36 350 Td (John Smith) Tj ET");
  Object* resources = b.page_dict().get("Resources");
  EXPECT_TRUE(resources != nullptr && resources->is_dict());
  if (resources != nullptr && resources->is_dict()) {
    resources->as_dict()->set("ExtGState",
                              Object(dict_of({{"GS0", Object(dict_of({{"Type", name("ExtGState")},
                                                                      {"ca", number(0.3)},
                                                                      {"CA", number(0.3)}}))}})));
  }
  return b.finish();
}

struct CanonWord {
  double x0, y0, x1, y1;
  std::string text;
};

// The words of `pdftotext -bbox` on page 1, in the canonical frame.
std::optional<std::vector<CanonWord>> canon_bbox_words(const std::string& path) {
  const testkit::ToolRun run =
      testkit::run_tool("pdftotext -bbox -f 1 -l 1 " + testkit::shell_quote(path) + " -");
  if (!run.ok()) return std::nullopt;
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<CanonWord> out;
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), word);
       it != std::sregex_iterator(); ++it) {
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                   std::stod((*it)[4]), (*it)[5]});
  }
  return out;
}

TEST(CanonicalSplitTest, RemovedGlyphsLeaveTheSavedFileAndTheBarStaysBlack) {
  struct Case {
    const char* what;
    Document (*make)();
  };
  const std::vector<Case> cases = {
      {"plain page", [] { return canon_one_page(kCanonJohnSmith); }},
      {"alpha 0.3 and an open doubling q", canon_hostile_page},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc = c.make();
    const std::vector<CanonicalRect> rects{kCanonOverSmith};
    auto out = paint_page_canonical_split(doc, 0, rects, rects, 0);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->changed);

    // "Smith" gives way to its advance, rounded, so nothing after it moves.
    const std::string page = canon_page_bytes(doc);
    EXPECT_NE(page.find("[(John ) -2600] TJ\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("Smith"), std::string::npos) << page;

    auto saved = gc::save_gc_bytes(doc);
    ASSERT_TRUE(saved) << saved.error().text();
    if (!testkit::kOracles) continue;
    const std::string file = testkit::write_temp_file(saved->bytes).string();
    std::string check;
    EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;

    const testkit::ToolRun qdf = testkit::qdf_dump(file);
    ASSERT_TRUE(qdf.ok());
    EXPECT_EQ(qdf.output.find("Smith"), std::string::npos);
    for (const std::string_view hex : {"536d697468", "536D697468"}) {
      EXPECT_EQ(qdf.output.find(hex), std::string::npos) << hex;
    }

    const auto words = canon_bbox_words(file);
    ASSERT_TRUE(words.has_value());
    bool john = false;
    for (const CanonWord& w : *words) {
      john = john || w.text == "John";
      EXPECT_FALSE(w.x0 < kCanonOverSmith.x1 && kCanonOverSmith.x0 < w.x1 &&
                   w.y0 < kCanonOverSmith.y1 && kCanonOverSmith.y0 < w.y1)
          << "'" << w.text << "' still at " << w.x0 << "," << w.y0;
    }
    EXPECT_TRUE(john) << "the glyphs outside the rectangle are kept";

    // 72 dpi: one pixel a point, rows from the top as in the canonical frame.
    const auto raster = testkit::render_pdftoppm(file, "-r 72 -gray");
    ASSERT_TRUE(raster.has_value());
    EXPECT_EQ(raster->at(120, 88), 0) << "the bar's centre";
    EXPECT_EQ(raster->at(300, 400), 255) << "the page away from the bar";
  }
}

TEST(CanonicalSplitTest, RemovalModesAgreeAndNoBarsMeansNoOpaqueState) {
  const std::vector<CanonicalRect> rects{kCanonOverSmith};
  std::vector<std::string> pages;
  for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    Document doc = canon_one_page(kCanonJohnSmith);
    ASSERT_TRUE(paint_page_canonical_split(doc, 0, rects, rects, mode));
    pages.push_back(canon_page_bytes(doc));
  }
  EXPECT_EQ(pages[0], pages[1]);

  Document doc = canon_one_page(kCanonJohnSmith);
  const uint32_t max_before = doc.max_object_number();
  auto out = paint_page_canonical_split(doc, 0, rects, {}, 0);
  ASSERT_TRUE(out) << out.error().text();
  const std::string page = canon_page_bytes(doc);
  EXPECT_EQ(page.find("Smith"), std::string::npos) << page;
  EXPECT_EQ(page.find(" re\n"), std::string::npos) << "no bar drawn: " << page;
  EXPECT_EQ(doc.max_object_number(), max_before) << "no ExtGState added";
  const Object* resources = doc.find(canon_page_id(doc))->as_dict()->get("Resources");
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(doc.resolve(*resources).as_dict()->get("ExtGState"), nullptr);
}

}  // namespace
}  // namespace velmora::pdf::paint::canonical
