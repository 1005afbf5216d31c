// The scanned-page measures, the OCR regions of images with a text layer and the regions a text
// page's OCR reads.
#include "pdf/text/scanned_probe.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "support/pdf_objects.h"

namespace velmora::pdf::stext {
namespace {

using testkit::load_objects;
using testkit::stream_body;

// One Letter page (object 3) with a Helvetica font /F1, an image /Im0 and
// the given content. `media` empty leaves the MediaBox out.
Document page(const std::string& content, const std::string& media = "/MediaBox [0 0 612 792]") {
  return load_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + media +
          " /Resources << /Font << /F1 4 0 R >> /XObject << /Im0 5 0 R >> >> /Contents 6 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  "\x80"),
      stream_body("", content),
  });
}

constexpr const char* kFullScan = "q 612 0 0 792 0 0 cm /Im0 Do Q ";

// Lines of text spread over the whole page, in render mode `mode`.
std::string text_layer(int mode) {
  std::string out = fmt::format("BT /F1 10 Tf {} Tr ", mode);
  for (int row = 0; row < 30; ++row) {
    out += fmt::format("1 0 0 1 20 {} Tm (Scanned line of text with enough words to span the page width ok) Tj ",
                       770 - row * 25);
  }
  return out + "ET";
}

TEST(ScannedProbe, TextOnlyAndEmptyPages) {
  auto empty = scanned_probe_counts(page(""), 0);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, types::ScannedProbe{});

  auto text = scanned_probe_counts(page("BT /F1 12 Tf 72 700 Td (Hello world) Tj ET"), 0);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text->page_chars, 11u);
  EXPECT_EQ(text->image_draws, 0u);
  EXPECT_FLOAT_EQ(text->image_fraction, 0);
  EXPECT_FLOAT_EQ(text->replacement_ratio, 0);

  auto out_of_range = scanned_probe_counts(page(""), 1);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().text(), "page index 1 out of range (page count = 1)");
}

TEST(ScannedProbe, ReplacementShares) {
  // Code 1 means nothing in Helvetica: each gives U+FFFD. Seven such
  // characters of one font do not count, eight give 1.
  for (const int codes : {7, 8}) {
    const std::string content = fmt::format("BT /F1 12 Tf 72 700 Td (abcdefgh) Tj /F1 12 Tf ({}) Tj ET",
                                            std::string(static_cast<size_t>(codes), '\x01'));
    auto p = scanned_probe_counts(page(content), 0);
    ASSERT_TRUE(p) << p.error().text();
    // One font: 8 letters and the codes, so the share is codes / (8 + codes).
    const float share = static_cast<float>(codes) / static_cast<float>(8 + codes);
    EXPECT_FLOAT_EQ(p->font_replacement_max, share) << codes;
    EXPECT_GT(p->replacement_ratio, 0.0f);
  }
}

TEST(ScannedProbe, FullPageScanWithAndWithoutTextLayer) {
  struct Case {
    std::string content;
    float fraction;
    bool invisible;
  };
  const Case cases[] = {
      {kFullScan, 1, false},
      {std::string(kFullScan) + text_layer(0), 0, false},  // visible text over the image: a text layer
      {std::string(kFullScan) + text_layer(3), 1, true},   // an invisible OCR layer does not count
  };
  for (const Case& c : cases) {
    auto p = scanned_probe_counts(page(c.content), 0);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->image_draws, 1u);
    EXPECT_FLOAT_EQ(p->image_fraction, c.fraction) << c.content.substr(0, 60);
    EXPECT_EQ(p->invisible_ratio >= 0.9f, c.invisible);
  }
  auto twice = scanned_probe_counts(page(std::string(kFullScan) + kFullScan), 0);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->image_draws, 2u);
  auto no_media = scanned_probe_counts(page(kFullScan, ""), 0);
  ASSERT_TRUE(no_media);
  EXPECT_EQ(no_media->image_draws, 1u);
  EXPECT_FLOAT_EQ(no_media->image_fraction, 0);
}

TEST(ScannedProbe, OcrRegionsNeedTenCharacters) {
  // A 200 x 100 image with 9 or 10 characters over it.
  for (const auto& [chars, regions] : {std::pair{9, 0u}, std::pair{10, 1u}}) {
    const std::string content =
        fmt::format("q 200 0 0 100 100 500 cm /Im0 Do Q BT /F1 10 Tf 110 550 Td ({}) Tj ET",
                    std::string(static_cast<size_t>(chars), 'x'));
    const Document doc = page(content);
    auto r = image_ocr_regions(doc, 0);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), regions) << chars;
    if (regions == 1) {
      EXPECT_DOUBLE_EQ((*r)[0].x0, 100);
      EXPECT_DOUBLE_EQ((*r)[0].y0, 792 - 600);
      EXPECT_DOUBLE_EQ((*r)[0].x1, 300);
      EXPECT_EQ((*r)[0].page_chars, 10u);
      EXPECT_FLOAT_EQ((*r)[0].area_fraction, static_cast<float>(200.0 * 100 / (612.0 * 792)));
      auto src = image_ocr_region_sources(doc, 0);
      ASSERT_TRUE(src);
      EXPECT_EQ(std::get<XObjectSource>((*src)[0].second).id, (ObjectId{5, 0}));
    }
  }
  EXPECT_TRUE(image_ocr_regions(page(kFullScan), 5)->empty());
}

TEST(ScannedProbe, PageRegionsAddPicturesThatNoTextLayerCovers) {
  // The page's text lies away from the image unless the case puts it over it.
  constexpr const char* kCaption = "BT /F1 10 Tf 72 720 Td (A caption line on the page) Tj ET ";
  struct Case {
    const char* label;
    std::string content;
    size_t text_bearing;  // image_ocr_regions
    size_t every;         // page_ocr_regions
  };
  const std::vector<Case> cases = {
      {"picture beside the text", std::string(kCaption) + "q 200 0 0 100 100 500 cm /Im0 Do Q", 0, 1},
      {"9 characters over it", std::string(kCaption) +
                                   "q 200 0 0 100 100 500 cm /Im0 Do Q BT /F1 10 Tf 110 550 Td (xxxxxxxxx) Tj ET",
       0, 1},
      {"a text layer over it", std::string(kCaption) +
                                   "q 200 0 0 100 100 500 cm /Im0 Do Q BT /F1 10 Tf 110 550 Td (xxxxxxxxxx) Tj ET",
       1, 1},
      {"too low for a line", std::string(kCaption) + "q 200 0 0 11 100 500 cm /Im0 Do Q", 0, 0},
      {"too narrow for a word", std::string(kCaption) + "q 47 0 0 100 100 500 cm /Im0 Do Q", 0, 0},
      {"just wide and high enough", std::string(kCaption) + "q 48 0 0 12 100 500 cm /Im0 Do Q", 0, 1},
      {"a page without text", "q 200 0 0 100 100 500 cm /Im0 Do Q", 0, 0},
  };
  for (const Case& c : cases) {
    const Document doc = page(c.content);
    auto bearing = image_ocr_regions(doc, 0);
    auto every = page_ocr_regions(doc, 0);
    ASSERT_TRUE(bearing && every) << c.label;
    EXPECT_EQ(bearing->size(), c.text_bearing) << c.label;
    ASSERT_EQ(every->size(), c.every) << c.label;
    if (c.every == 1) {
      EXPECT_DOUBLE_EQ((*every)[0].x0, 100) << c.label;
      EXPECT_DOUBLE_EQ((*every)[0].y1, 792 - 500) << c.label;
      EXPECT_FALSE((*every)[0].outlines) << c.label;
      // Only a picture the text layer leaves bare is marked so.
      EXPECT_EQ((*every)[0].bare, c.text_bearing == 0) << c.label;
    }
  }
}

// A glyph-shaped closed outline (five curves) of about 8 x 10 units with its lower left corner
// at (x, y).
std::string outline_glyph(double x, double y) {
  return fmt::format(
      "{0} {1} m {0} {3} {2} {3} {4} {3} c {5} {3} {5} {6} {5} {7} c {5} {1} {4} {1} {8} {1} c "
      "{9} {1} {0} {1} {0} {10} c {0} {11} {0} {11} {0} {1} c h ",
      x, y, x + 1, y + 10, x + 4, x + 8, y + 8, y + 5, x + 3, x + 1, y + 1, y + 0.5);
}

// `count` glyphs filled in `colour`, 9 units apart from x 300 on the line at y.
std::string outlined_word(int count, double y, const char* colour = "0 g") {
  std::string out = std::string(colour) + " ";
  for (int i = 0; i < count; ++i) out += outline_glyph(300 + 9 * i, y) + "f ";
  return out;
}

TEST(ScannedProbe, PageRegionsAddRunsOfOutlinedText) {
  // A text page (the caption at the top) with words drawn as outlines further down.
  constexpr const char* kCaption = "BT /F1 10 Tf 72 720 Td (A caption line on the page) Tj ET ";
  struct Case {
    const char* label;
    std::string content;
    size_t runs;
  };
  const std::vector<Case> cases = {
      {"one outlined word", std::string(kCaption) + outlined_word(6, 400), 1},
      {"two lines far apart", std::string(kCaption) + outlined_word(6, 400) + outlined_word(6, 300), 2},
      {"two glyphs are no word", std::string(kCaption) + outlined_word(2, 400), 0},
      {"grey outlines", std::string(kCaption) + outlined_word(6, 400, "0.6 g"), 0},
      {"text shown over them", std::string(kCaption) + outlined_word(6, 400) +
                                   "BT /F1 10 Tf 300 401 Td (abcdef) Tj ET",
       0},
      {"a page without text", outlined_word(6, 400), 0},
  };
  for (const Case& c : cases) {
    auto every = page_ocr_regions(page(c.content), 0);
    ASSERT_TRUE(every) << c.label;
    ASSERT_EQ(every->size(), c.runs) << c.label;
    for (const ImageOcrRegion& r : *every) EXPECT_TRUE(r.outlines) << c.label;
  }
  // The run's box holds its glyphs, grown by the pad: x 300 .. 353, y 400 .. 410 upwards.
  auto one = page_ocr_regions(page(std::string(kCaption) + outlined_word(6, 400)), 0);
  ASSERT_TRUE(one && one->size() == 1);
  const ImageOcrRegion& r = (*one)[0];
  EXPECT_LE(r.x0, 300 - kOutlineRegionPad + 0.5);
  EXPECT_GE(r.x1, 353 + kOutlineRegionPad - 0.5);
  EXPECT_LE(r.y0, 792 - 410 - kOutlineRegionPad + 0.5);
  EXPECT_GE(r.y1, 792 - 400 + kOutlineRegionPad - 0.5);
  EXPECT_LT(r.x1 - r.x0, 70);
  EXPECT_LT(r.y1 - r.y0, 20);
}

TEST(ScannedProbe, DarkVectorGlyphs) {
  // A glyph-sized closed outline of curves, filled black, then grey, then stroked.
  const std::string glyph =
      "100 100 m 105 110 110 110 115 100 c 120 90 118 85 115 80 c 110 75 105 75 100 80 c 95 85 95 90 100 100 c "
      "102 95 104 92 106 90 c h";
  auto fill_black = scanned_probe_counts(page("0 g " + glyph + " f"), 0);
  auto fill_grey = scanned_probe_counts(page("0.5 g " + glyph + " f"), 0);
  auto stroke = scanned_probe_counts(page("0 G " + glyph + " S"), 0);
  ASSERT_TRUE(fill_black && fill_grey && stroke);
  EXPECT_GT(fill_black->dark_glyph_shapes, 0u);
  EXPECT_EQ(fill_grey->dark_glyph_shapes, 0u);
  EXPECT_EQ(stroke->dark_glyph_shapes, 0u);
}

}  // namespace
}  // namespace velmora::pdf::stext
