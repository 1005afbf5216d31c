// Signature-ink scan: the counts a judge of handwriting reads (segments, slants, boxes), images
// with and without ink statistics, forms walked with their depth and cycle bounds, page errors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/content/content.h"
#include "pdf/content/refusal.h"
#include "pdf/decoded_bytes.h"
#include "pdf/objmodel/filters.h"
#include "pdf/sidechannels/sigcand.h"
#include "support/pdf_builder.h"

namespace velmora::pdf::sigcand {
namespace {

using testkit::dict_of;
using testkit::name;

// A gray image of w x h: white, with black pixels over columns [ix0, ix1) and rows [iy0, iy1).
std::string sigscan_gray_samples(int w, int h, int ix0, int ix1, int iy0, int iy1) {
  std::string s(static_cast<size_t>(w * h), '\xff');
  for (int y = iy0; y < iy1; ++y) {
    for (int x = ix0; x < ix1; ++x) s[static_cast<size_t>(y * w + x)] = '\0';
  }
  return s;
}

// A form stream with a 0 0 500 500 /BBox; `xobjects` become its own /Resources /XObject.
ObjectId sigscan_add_form(testkit::PdfBuilder& b, std::string_view content,
                          Dictionary xobjects = {}) {
  Stream s;
  s.dict = dict_of({{"Type", name("XObject")}, {"Subtype", name("Form")}});
  s.dict.set("BBox", testkit::rect_array({0, 0, 500, 500}));
  if (!xobjects.empty())
    s.dict.set("Resources", Object(dict_of({{"XObject", Object(std::move(xobjects))}})));
  s.data = std::string(content);
  return b.add_object(Object(std::move(s)));
}

SigScan sigscan_of(const Document& doc) {
  auto scan = scan_page(doc, 0);
  EXPECT_TRUE(scan.has_value()) << scan.error().text();
  return scan.value_or(SigScan{});
}

SigScan sigscan_content(std::string_view content) {
  testkit::PdfBuilder b;
  b.add_page().content(content);
  return sigscan_of(b.finish());
}

TEST(SigcandScanTest, JaggedSignatureAfterLabelAgainstStraightRule) {
  // 40 slanted strokes zigzagging through a 300 x 80 box right of a "Signature" label, then a
  // 300-pt underline.
  std::string ink = "1 w 160 640 m";
  for (int i = 1; i <= 40; ++i) ink += fmt::format(" {} {} l", 160 + i * 7, i % 2 == 0 ? 640 : 675);
  ink += " S";
  testkit::PdfBuilder b;
  b.add_page().font("F1").content("BT /F1 12 Tf 72 640 Td (Signature) Tj ET " + ink +
                                  " 160 600 m 460 600 l S");
  const SigScan scan = sigscan_of(b.finish());
  ASSERT_EQ(scan.paths.size(), 2u);
  const SigPath& sig = scan.paths[0];
  EXPECT_EQ(sig.lines, 40u);
  EXPECT_EQ(sig.short_lines, 0u);
  EXPECT_EQ(sig.jagged_lines, 40u);
  EXPECT_EQ(sig.curves, 0u);
  EXPECT_TRUE(sig.top_level);
  EXPECT_EQ(sig.bbox, (Box{160, 792 - 675, 440, 792 - 640}));
  const SigPath& rule = scan.paths[1];
  EXPECT_EQ(rule.lines, 1u);
  EXPECT_EQ(rule.jagged_lines, 0u);
  EXPECT_EQ(rule.short_lines, 0u);
  EXPECT_EQ(rule.bbox, (Box{160, 192, 460, 192}));
  EXPECT_TRUE(scan.images.empty());
}

struct SigscanPathCase {
  std::string_view name;
  std::string_view content;
  std::vector<SigPath> paths;
};

TEST(SigcandScanTest, PathStepsCountAndBound) {
  const SigPath diag{{10, 772, 20, 782}, 0, 1, 0, 1, 0, true};
  const std::vector<SigscanPathCase> cases = {
      {"slanted segment", "10 10 m 20 20 l S", {diag}},
      {"short segment", "0 0 m 3 0 l S", {{{0, 792, 3, 792}, 0, 1, 1, 1, 0, true}}},
      {"long horizontal segment", "0 0 m 50 0 l S", {{{0, 792, 50, 792}, 0, 1, 0, 0, 0, true}}},
      {"curve with control points",
       "0 0 m 10 20 30 40 50 10 c f",
       {{{0, 752, 50, 792}, 1, 0, 0, 0, 0, true}}},
      {"rectangle filled", "5 5 10 10 re f", {{{5, 777, 15, 787}, 0, 0, 0, 0, 1, true}}},
      {"clip then n", "5 5 10 10 re W n", {}},
      {"clip and fill", "5 5 10 10 re W f", {}},
      {"clip and stroke a line",
       "10 10 m 20 20 l W S",
       {{{10, 772, 20, 782}, 0, 1, 0, 1, 0, true, true}}},
      {"painter without a path", "f", {}},
      {"unmatched Q", "Q 10 10 m 20 20 l S", {diag}},
      {"scaled and restored",
       "q 2 0 0 2 0 0 cm 10 10 m 20 20 l S Q 10 10 m 20 20 l S",
       {{{20, 752, 40, 772}, 0, 1, 0, 1, 0, true}, diag}},
      {"cm with five operands", "1 0 0 1 100 cm 10 10 m 20 20 l S", {diag}},
      {"cm with a name operand", "1 0 /x 1 100 0 cm 10 10 m 20 20 l S", {diag}},
      {"line with bad operands ignored", "10 10 m /x 5 l 20 20 l S", {diag}},
      {"closepath returns to the start",
       "10 10 m 20 20 l h 50 0 m 0 0 l S",
       {{{0, 772, 50, 792}, 0, 2, 0, 1, 0, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sigscan_content(c.content).paths, c.paths);
  }
}

TEST(SigcandScanTest, ImageStatisticsOnlyForSmallDraws) {
  testkit::PdfBuilder b;
  b.add_page().image("Im1", 20, 10, sigscan_gray_samples(20, 10, 5, 15, 2, 8));
  b.content(
      "q 600 0 0 100 0 0 cm /Im1 Do Q q 200 0 0 60 100 400 cm /Im1 Do Q "
      "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q");
  const SigScan scan = sigscan_of(b.finish());
  ASSERT_EQ(scan.images.size(), 3u);
  const SigImage& wide = scan.images[0];
  EXPECT_EQ(wide.bbox, (Box{0, 692, 600, 792}));
  EXPECT_FALSE(wide.stats.has_value());
  EXPECT_FALSE(wide.ink_box.has_value());
  const SigImage& small = scan.images[1];
  EXPECT_EQ(small.bbox, (Box{100, 332, 300, 392}));
  ASSERT_TRUE(small.stats.has_value());
  ASSERT_TRUE(small.ink_box.has_value());
  // The ink covers the middle half of the width and rows 2..8 of 10 from the top.
  EXPECT_NEAR(small.ink_box->x0, 150, 10.5);
  EXPECT_NEAR(small.ink_box->x1, 250, 10.5);
  EXPECT_NEAR(small.ink_box->y0, 332 + 12, 6.5);
  EXPECT_NEAR(small.ink_box->y1, 332 + 48, 6.5);
  const SigImage& inline_image = scan.images[2];
  EXPECT_EQ(inline_image.bbox, (Box{0, 782, 10, 792}));
  EXPECT_FALSE(inline_image.stats.has_value());
}

TEST(SigcandScanTest, FormsAreWalkedBoundedAndOnce) {
  constexpr std::string_view kStroke = "10 10 m 20 20 l S";
  struct Case {
    std::string_view name;
    int depth;       // forms nested below the page, each drawing the next and then a stroke
    bool self_draw;  // the innermost form draws itself as well
    size_t paths;
  };
  const std::vector<Case> cases = {
      {"one form", 1, false, 1},
      {"four deep", 4, false, 4},
      {"five deep stops at four", 5, false, 4},
      {"a form drawing itself", 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PdfBuilder b;
    b.add_page();
    // Reserve the innermost form's number first, so a form can name itself.
    ObjectId next = b.add_object(Object(Null{}));
    const ObjectId innermost = next;
    {
      Stream s;
      s.dict = dict_of({{"Type", name("XObject")}, {"Subtype", name("Form")}});
      s.dict.set("BBox", testkit::rect_array({0, 0, 500, 500}));
      if (c.self_draw) {
        s.dict.set("Resources",
                   Object(dict_of({{"XObject", Object(dict_of({{"Fx", Object(innermost)}}))}})));
      }
      s.data = c.self_draw ? fmt::format("/Fx Do {}", kStroke) : std::string(kStroke);
      *b.document().find(innermost) = Object(std::move(s));
    }
    for (int level = 1; level < c.depth; ++level) {
      next =
          sigscan_add_form(b, fmt::format("/Fx Do {}", kStroke), dict_of({{"Fx", Object(next)}}));
    }
    b.page_dict().set("Resources",
                      Object(dict_of({{"XObject", Object(dict_of({{"Fx", Object(next)}}))}})));
    b.content("/Fx Do");
    const SigScan scan = sigscan_of(b.finish());
    EXPECT_EQ(scan.paths.size(), c.paths);
    for (const SigPath& p : scan.paths) EXPECT_FALSE(p.top_level);
  }
}

// A form drawn many times is decoded and parsed once; forms that draw
// forms many times over are walked under the page's operator budget and refused past it, by the
// scan and the strip alike, instead of walking (and listing) without bound.
TEST(SigcandScanTest, RepeatedFormsParsedOnceAndWalkedUnderTheBudget) {
  {
    testkit::PdfBuilder b;
    b.add_page().image("Im1", 40, 40, sigscan_gray_samples(40, 40, 10, 30, 10, 30));
    const Object* im =
        b.page_dict().get("Resources")->as_dict()->get("XObject")->as_dict()->get("Im1");
    const ObjectId form = sigscan_add_form(b, "10 10 m 20 20 l S q 50 0 0 50 0 0 cm /Im1 Do Q",
                                           dict_of({{"Im1", Object(*im->as_ref())}}));
    b.page_dict().set("Resources",
                      Object(dict_of({{"XObject", Object(dict_of({{"Fm", Object(form)}}))}})));
    std::string content;
    for (int i = 0; i < 500; ++i) content += "/Fm Do\n";
    b.content(content);
    const Document doc = b.finish();
    const uint64_t parsed_before = content_ops_parsed_on_thread();
    const uint64_t decoded_before = decoded_bytes();
    const SigScan scan = sigscan_of(doc);
    EXPECT_EQ(scan.paths.size(), 500u);
    ASSERT_EQ(scan.images.size(), 500u);
    EXPECT_TRUE(scan.images[499].stats.has_value());
    // Parsed once: the page's 500 draws and the form's 7 operators (counting passes included).
    EXPECT_LT(content_ops_parsed_on_thread() - parsed_before, 1500u);
    // The form's 48 bytes decoded once, not 500 times.
    EXPECT_LT(decoded_bytes() - decoded_before, 5000u);
  }
  {
    // 30 x 30 x 30 draws of a form of 600 operators: 16 million operators in all.
    testkit::PdfBuilder b;
    b.add_page();
    std::string leaf;
    for (int i = 0; i < 300; ++i) leaf += "q Q ";
    ObjectId next = sigscan_add_form(b, leaf);
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "/F Do ";
    for (int level = 0; level < 3; ++level)
      next = sigscan_add_form(b, thirty, dict_of({{"F", Object(next)}}));
    b.page_dict().set("Resources",
                      Object(dict_of({{"XObject", Object(dict_of({{"F", Object(next)}}))}})));
    b.content("/F Do");
    const Document doc = b.finish();
    auto scan = scan_page(doc, 0);
    ASSERT_FALSE(scan.has_value());
    EXPECT_TRUE(is_content_refusal(scan.error())) << scan.error().text();
    const Box rects[] = {{0, 0, 612, 792}};
    auto strip = strip_within(doc, 0, "/F Do", rects);
    ASSERT_FALSE(strip.has_value());
    EXPECT_TRUE(is_content_refusal(strip.error())) << strip.error().text();
  }
}

// Every distinct image drawn small costs a full decode for its statistics, however small its
// file: a page of many large images is refused once they pass the pixel budget, rather than
// measured for minutes or left unmeasured.
TEST(SigcandScanTest, InkStatisticsRefusedPastThePixelBudget) {
  // 2000 x 4000 white pixels (8 million, the most one image may be measured at) in a few KiB.
  const std::string samples = flate_encode(std::string(size_t{2000} * 4000, '\xff'), 9);
  const uint64_t per_image = uint64_t{2000} * 4000;
  const uint64_t fit = kMaxStatsPixels / per_image;
  for (const uint64_t count : {fit, fit + 1}) {
    SCOPED_TRACE(count);
    testkit::PdfBuilder b;
    b.add_page();
    std::string content;
    for (uint64_t i = 0; i < count; ++i) {
      const std::string key = fmt::format("Im{}", i);
      b.image(key, 2000, 4000, samples, "DeviceGray", 8, "FlateDecode");
      content += fmt::format("q 20 0 0 20 {} 100 cm /{} Do Q\n", i * 10, key);
    }
    b.content(content);
    const Document doc = b.finish();
    auto scan = scan_page(doc, 0);
    if (count == fit) {
      ASSERT_TRUE(scan.has_value()) << scan.error().text();
      EXPECT_EQ(scan->images.size(), count);
      EXPECT_TRUE(scan->images.back().stats.has_value());
      continue;
    }
    // Each drawn box (page y 672..692) only overlaps the rectangle, so the strip measures each.
    const Box rects[] = {{0, 0, 612, 682}};
    auto strip = strip_within(doc, 0, content, rects);
    ASSERT_FALSE(scan.has_value());
    EXPECT_TRUE(is_content_refusal(scan.error())) << scan.error().text();
    ASSERT_FALSE(strip.has_value());
    EXPECT_TRUE(is_content_refusal(strip.error())) << strip.error().text();
  }
}

TEST(SigcandScanTest, ImageInsideFormIsNotTopLevel) {
  testkit::PdfBuilder b;
  b.add_page().image("Im1", 4, 4, sigscan_gray_samples(4, 4, 1, 3, 1, 3));
  const Object* im =
      b.page_dict().get("Resources")->as_dict()->get("XObject")->as_dict()->get("Im1");
  const ObjectId form = sigscan_add_form(b, "q 50 0 0 50 0 0 cm /Im1 Do Q",
                                         dict_of({{"Im1", Object(*im->as_ref())}}));
  b.page_dict().set("Resources",
                    Object(dict_of({{"XObject", Object(dict_of({{"Fm", Object(form)}}))}})));
  b.content("q 1 0 0 1 100 100 cm /Fm Do Q");
  const SigScan scan = sigscan_of(b.finish());
  ASSERT_EQ(scan.images.size(), 1u);
  EXPECT_FALSE(scan.images[0].top_level);
  EXPECT_EQ(scan.images[0].bbox, (Box{100, 642, 150, 692}));
}

TEST(SigcandScanTest, EmptyContentAndPageIndexPastTheEnd) {
  testkit::PdfBuilder b;
  b.add_page().content("");
  const Document doc = b.finish();
  const SigScan empty = sigscan_of(doc);
  EXPECT_TRUE(empty.paths.empty());
  EXPECT_TRUE(empty.images.empty());
  auto past = scan_page(doc, 1);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), PdfRsError::Kind::kPageOutOfRange);
}

}  // namespace
}  // namespace velmora::pdf::sigcand
