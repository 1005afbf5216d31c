// The pixel scrub of one image draw: the worked 100 x 100 grey case byte for byte, which
// rectangles reach which pixels, the outcomes short of a scrub, the black stand-in of an
// undecodable image, and soft, stencil and 1x1 masks.
#include "pdf/images/scrub.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "image_test_fixtures.h"

namespace velmora::pdf::images {
namespace {

using namespace testfix;
using namespace scrub_outcome;

constexpr ObjectId kScrubTestImage{5, 0};
constexpr ObjectId kScrubTestMask{6, 0};
// The image covers x 100 to 200 and y 600 to 700, so a 100 x 100 raster has one pixel per point.
// Row 0 is at the top: column c starts at x = 100 + c, and row r ends at y = 700 - r.
const Mat3 kScrubTestPlace{100, 0, 0, 100, 100, 600};  // 100 0 0 100 100 600 cm

Document scrub_test_doc(Stream image) {
  Document doc;
  doc.objects[kScrubTestImage] = Object(std::move(image));
  return doc;
}

// The draw's bounding box is derived from the same matrix as the placement, so the two always
// agree in these tests.
PixelScrubOutcome scrub_test_run(const Document& doc, const Mat3& m,
                                 std::vector<paint::Rect> rects) {
  return scrub_image_pixels(doc, kScrubTestImage, m,
                            paint::geom::transform_rect(paint::Rect{0, 0, 1, 1}, m), rects);
}

TEST(ScrubImagePixels, WorkedCaseFillsRowsSixtyToSeventyNineOfColumnsTwentyToThirtyNine) {
  const Document doc = scrub_test_doc(fixture_gray(100, 100));
  // Columns follow from 120 - 100 = 20 and 140 - 100 = 40. Rows count down from the top: 700 - 640
  // = 60 and 700 - 620 = 80, the upper bounds being exclusive.
  const PixelScrubOutcome out = scrub_test_run(doc, kScrubTestPlace, {{120, 620, 140, 640}});
  const auto* scrubbed = std::get_if<Scrubbed>(&out);
  ASSERT_NE(scrubbed, nullptr);
  ASSERT_TRUE(scrubbed->image.has_value());
  EXPECT_TRUE(scrubbed->masks.empty());
  EXPECT_TRUE(scrubbed->notes.empty());
  ASSERT_EQ(scrubbed->areas.size(), 1u);
  // The reported area is the filled block on the page, widened by one image pixel on every side,
  // which is one point at this scale.
  EXPECT_EQ(scrubbed->areas[0], (paint::Rect{119, 619, 141, 641}));
  const std::string samples = fixture_inflate(*scrubbed->image);
  ASSERT_EQ(samples.size(), 100u * 100u);
  const std::string before = fixture_samples(100, 100, 1);
  size_t filled = 0;
  for (uint64_t r = 0; r < 100; ++r) {
    for (uint64_t c = 0; c < 100; ++c) {
      const size_t i = r * 100 + c;
      if (r >= 60 && r < 80 && c >= 20 && c < 40) {
        // Zeros are only counted here and the total is compared with 20 x 20 after the loop.
        // Outside the block an ASSERT stops at the first changed sample instead of reporting
        // thousands.
        filled += samples[i] == 0;
      } else {
        ASSERT_EQ(samples[i], before[i]) << "row " << r << " column " << c;
      }
    }
  }
  EXPECT_EQ(filled, 400u);
  EXPECT_EQ(*scrubbed->image->dict.get("Width")->as_int(), 100);
}

TEST(ScrubImagePixels, OutcomesShortOfAScrub) {
  struct Case {
    std::string_view label;
    Mat3 m;
    std::vector<paint::Rect> rects;
    PixelScrubOutcome expected;
  };
  // The image ends at x = 200, so a rectangle starting there shares no area with it. One starting
  // at 199.9995 reaches 0.0005 of a pixel into column 99 and is treated the same way. The last
  // matrix has determinant 100 * 100 - 100 * 100 = 0, so no page rectangle can be mapped back to
  // pixels.
  const Case cases[] = {
      {"no rectangle", kScrubTestPlace, {}, NoOverlap{}},
      {"touching an edge only", kScrubTestPlace, {{200, 600, 300, 700}}, NoOverlap{}},
      {"reaching a two-thousandth of a pixel in",
       kScrubTestPlace,
       {{199.9995, 600, 300, 700}},
       NoOverlap{}},
      {"exactly the image", kScrubTestPlace, {{100, 600, 200, 700}}, InsideRect{}},
      {"one of two rectangles holds it",
       kScrubTestPlace,
       {{0, 0, 10, 10}, {50, 500, 250, 750}},
       InsideRect{}},
      {"degenerate matrix",
       Mat3{100, 100, 100, 100, 100, 600},
       {{120, 600, 140, 700}},
       Unscrubbable{"degenerate image CTM"}},
  };
  const Document doc = scrub_test_doc(fixture_gray(100, 100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(scrub_test_run(doc, c.m, c.rects), c.expected);
  }
  // With no object under the image's id the result is a refusal, not NoOverlap, so a caller cannot
  // mistake an unreadable image for one the rectangle misses.
  Document empty;
  EXPECT_EQ(scrub_test_run(empty, kScrubTestPlace, {{120, 620, 140, 640}}),
            PixelScrubOutcome(Unscrubbable{"image object is not a stream"}));
}

TEST(ScrubImagePixels, TwoRectanglesThatTogetherHoldTheImageScrubIt) {
  const Document doc = scrub_test_doc(fixture_gray(100, 100));
  // The rectangles meet at x = 150 and neither holds the image alone. InsideRect needs a single
  // rectangle that does, so the image is scrubbed instead, once per rectangle, until every sample
  // is 0.
  const PixelScrubOutcome out =
      scrub_test_run(doc, kScrubTestPlace, {{90, 590, 150, 710}, {150, 590, 210, 710}});
  const auto* scrubbed = std::get_if<Scrubbed>(&out);
  ASSERT_NE(scrubbed, nullptr);
  EXPECT_EQ(scrubbed->areas.size(), 2u);
  EXPECT_EQ(fixture_inflate(*scrubbed->image), std::string(100u * 100u, '\0'));
}

TEST(RectToRows, PixelBlocks) {
  struct Case {
    std::string_view label;
    paint::Rect rect;
    Mat3 place;
    std::optional<PixelBlock> expected;
  };
  // Blocks read first column, first row, end column, end row, with the ends exclusive. A rectangle
  // from x 120.2 to 120.7 still takes all of column 20, since bounds round outwards. Within a
  // thousandth of a pixel boundary they snap to it instead: 19.9995 becomes 20 and 21.0005 becomes
  // 21, where plain outward rounding would give 19 and 22. In the quarter turn u runs from 0.2 to
  // 0.4 and v from 0.6 to 0.8; rows count from v = 1 downwards, so both spans are 20 to 40.
  const Case cases[] = {
      {"worked case", {120, 620, 140, 640}, kScrubTestPlace, PixelBlock{20, 60, 40, 80}},
      {"inside one pixel",
       {120.2, 620.2, 120.7, 620.7},
       kScrubTestPlace,
       PixelBlock{20, 79, 21, 80}},
      {"edges within a thousandth of pixel boundaries",
       {119.9995, 619.9995, 121.0005, 621.0005},
       kScrubTestPlace,
       PixelBlock{20, 79, 21, 80}},
      {"clamped to the raster", {-1e6, -1e6, 110, 1e6}, kScrubTestPlace, PixelBlock{0, 0, 10, 100}},
      {"outside", {0, 0, 50, 50}, kScrubTestPlace, std::nullopt},
      // Turned a quarter: u runs up the page, v runs leftwards.
      {"quarter turn",
       {120, 620, 140, 640},
       Mat3{0, 100, -100, 0, 200, 600},
       PixelBlock{20, 20, 40, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The function takes the page-to-image matrix, so the placement has to be inverted first.
    const auto inverse = Mat3::invert(c.place);
    ASSERT_TRUE(inverse.has_value());
    EXPECT_EQ(rect_to_rows(c.rect, *inverse, 100, 100), c.expected);
  }
}

TEST(ScrubImagePixels, QuarterTurnWidensTheAreaByItsOwnAxes) {
  const Document doc = scrub_test_doc(fixture_gray(100, 50));
  // u runs up the page (a = 0, b = 100), v leftwards (c = -200, d = 0). The block is columns 20 to
  // 39 and rows 12 to 17, x 148 to 172 and y 620 to 640; x widens by sqrt(a^2 + b^2) / W = 1 and
  // y by sqrt(c^2 + d^2) / H = 4, each by its own formula even though the axes are swapped.
  const PixelScrubOutcome out =
      scrub_test_run(doc, Mat3{0, 100, -200, 0, 300, 600}, {{150, 620, 170, 640}});
  const auto* scrubbed = std::get_if<Scrubbed>(&out);
  ASSERT_NE(scrubbed, nullptr);
  ASSERT_EQ(scrubbed->areas.size(), 1u);
  const paint::Rect& a = scrubbed->areas[0];
  // The rectangle's x bounds give rows 12.5 and 17.5, which round outwards to 12 and 18, and so to
  // x 148 and 172 on the page. A margin of 1 then gives 147 and 173; in y a margin of 4 turns 620
  // and 640 into 616 and 644.
  EXPECT_NEAR(a.x0, 147, 1e-9);
  EXPECT_NEAR(a.y0, 616, 1e-9);
  EXPECT_NEAR(a.x1, 173, 1e-9);
  EXPECT_NEAR(a.y1, 644, 1e-9);
}

TEST(ScrubImagePixels, UndecodableImageBecomesBlackWhenItsSizeIsUsable) {
  struct Case {
    std::string_view label;
    Stream image;
    std::optional<std::pair<int64_t, int64_t>> black;  // nothing: Unscrubbable
  };
  const Case cases[] = {
      {"800 x 600 JPEG", fixture_broken_jpeg(800, 600), std::pair<int64_t, int64_t>{800, 600}},
      {"/W and /H only", fixture_broken_jpeg(10, 10, "W", "H"),
       std::pair<int64_t, int64_t>{10, 10}},
      {"width 0", fixture_broken_jpeg(0, 10), std::nullopt},
      {"width 2,000,000", fixture_broken_jpeg(2'000'000, 10), std::nullopt},
      {"40,000 x 40,000", fixture_broken_jpeg(40'000, 40'000), std::nullopt},
      {"no width", fixture_broken_jpeg(std::nullopt, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stream image = c.image;
    // A soft mask the black stand-in must not carry: it stands alone, opaque.
    image.dict.set("SMask", Object(kScrubTestMask));
    Document doc = scrub_test_doc(std::move(image));
    doc.objects[kScrubTestMask] = Object(fixture_gray(100, 100));
    // The rectangle covers only part of the image, yet all of it turns black: without decoded
    // samples there is no way to keep the rest.
    const PixelScrubOutcome out = scrub_test_run(doc, kScrubTestPlace, {{120, 620, 140, 640}});
    if (!c.black) {
      const auto* refused = std::get_if<Unscrubbable>(&out);
      ASSERT_NE(refused, nullptr);
      EXPECT_FALSE(refused->reason.empty());
      continue;
    }
    const auto* scrubbed = std::get_if<Scrubbed>(&out);
    ASSERT_NE(scrubbed, nullptr);
    ASSERT_TRUE(scrubbed->image.has_value());
    EXPECT_TRUE(scrubbed->masks.empty());
    EXPECT_TRUE(scrubbed->areas.empty());
    ASSERT_EQ(scrubbed->notes.size(), 1u);
    const Dictionary& d = scrubbed->image->dict;
    EXPECT_EQ(*d.get("Width")->as_int(), c.black->first);
    EXPECT_EQ(*d.get("Height")->as_int(), c.black->second);
    EXPECT_TRUE(d.get("ColorSpace")->is_name("DeviceGray"));
    EXPECT_EQ(d.get("SMask"), nullptr);
    // One zero byte per pixel: 480,000 of them for the 800 x 600 case.
    EXPECT_EQ(fixture_inflate(*scrubbed->image),
              std::string(static_cast<size_t>(c.black->first * c.black->second), '\0'));
  }
}

// The image and its mask, both 100 x 100 under the worked placement and rectangle.
struct ScrubTestMasked {
  Document doc;
  PixelScrubOutcome out;
};

// The key chooses between a soft mask and a stencil mask. Passing no mask stream leaves the
// image's reference pointing at an object that does not exist.
ScrubTestMasked scrub_test_masked(std::string_view key, std::optional<Stream> mask,
                                  uint64_t w = 100, uint64_t h = 100) {
  Stream image = fixture_gray(w, h);
  image.dict.set(std::string(key), Object(kScrubTestMask));
  // NoOverlap only fills the field until the run below. The mask has to be in the document before
  // that run, which looks it up there.
  ScrubTestMasked t{scrub_test_doc(std::move(image)), NoOverlap{}};
  if (mask) t.doc.objects[kScrubTestMask] = Object(std::move(*mask));
  t.out = scrub_test_run(t.doc, kScrubTestPlace, {{120, 620, 140, 640}});
  return t;
}

TEST(ScrubImagePixels, SoftMaskIsScrubbedWhiteOrStoodInForByAnOpaqueOne) {
  {
    SCOPED_TRACE("decodable soft mask: the scrubbed block is opaque");
    const auto t = scrub_test_masked("SMask", fixture_gray(50, 50));
    const auto* scrubbed = std::get_if<Scrubbed>(&t.out);
    ASSERT_NE(scrubbed, nullptr);
    ASSERT_EQ(scrubbed->masks.size(), 1u);
    EXPECT_EQ(scrubbed->masks[0].first, kScrubTestMask);
    const std::string mask = fixture_inflate(scrubbed->masks[0].second);
    const std::string before = fixture_samples(50, 50, 1);
    ASSERT_EQ(mask.size(), 2500u);
    for (uint64_t r = 0; r < 50; ++r)
      for (uint64_t c = 0; c < 50; ++c) {
        // The mask is laid over the same unit square as the image, so each of its 50 x 50 pixels
        // covers two points. Image columns 20 to 39 and rows 60 to 79 become mask columns 10 to 19
        // and rows 30 to 39.
        const bool in = r >= 30 && r < 40 && c >= 10 && c < 20;
        // The block is set to 255 so that the black fill beneath shows fully; the old mask values
        // could have left it transparent. The casts are needed because 0xff held in a signed char
        // would compare as -1.
        EXPECT_EQ(static_cast<unsigned char>(mask[r * 50 + c]),
                  in ? 255 : static_cast<unsigned char>(before[r * 50 + c]));
      }
    // The new image still names the old mask; the caller points it at the new one.
    ASSERT_TRUE(scrubbed->image.has_value());
    EXPECT_EQ(*scrubbed->image->dict.get("SMask"), Object(kScrubTestMask));
  }
  {
    SCOPED_TRACE("undecodable soft mask with a size: an opaque stand-in");
    const auto t = scrub_test_masked("SMask", fixture_broken_jpeg(40, 30));
    const auto* scrubbed = std::get_if<Scrubbed>(&t.out);
    ASSERT_NE(scrubbed, nullptr);
    ASSERT_EQ(scrubbed->masks.size(), 1u);
    ASSERT_EQ(scrubbed->notes.size(), 2u);
    EXPECT_EQ(scrubbed->notes[1], "smask undecodable: replaced with fully-opaque");
    EXPECT_EQ(fixture_inflate(scrubbed->masks[0].second), std::string(40u * 30u, '\xff'));
  }
  {
    SCOPED_TRACE("undecodable soft mask without a size");
    const auto t = scrub_test_masked("SMask", fixture_broken_jpeg(std::nullopt, std::nullopt));
    // Without a size no opaque mask can be built, so the whole draw is refused even though the
    // image itself decodes.
    EXPECT_EQ(t.out, PixelScrubOutcome(Unscrubbable{"smask undecodable and undimensioned"}));
  }
  {
    SCOPED_TRACE("soft mask naming a missing object: scrubbed as if it had none");
    const auto t = scrub_test_masked("SMask", std::nullopt);
    const auto* scrubbed = std::get_if<Scrubbed>(&t.out);
    ASSERT_NE(scrubbed, nullptr);
    EXPECT_TRUE(scrubbed->masks.empty());
    EXPECT_TRUE(scrubbed->notes.empty());
  }
}

TEST(ScrubImagePixels, StencilMaskIsScrubbedOrTheDrawRefused) {
  {
    // Every sample 1 (masked out); the scrubbed block paints, so the black fill shows.
    const auto t = scrub_test_masked("Mask", fixture_stencil(100, 100, 0xff));
    const auto* scrubbed = std::get_if<Scrubbed>(&t.out);
    ASSERT_NE(scrubbed, nullptr);
    ASSERT_EQ(scrubbed->masks.size(), 1u);
    EXPECT_EQ(scrubbed->masks[0].first, kScrubTestMask);
    // A row of 100 bits takes 13 bytes, so an untouched mask would be 1300 bytes of 0xff. The
    // check only asks that something changed, not which bits did.
    EXPECT_NE(fixture_inflate(scrubbed->masks[0].second), std::string((100 + 7) / 8 * 100, '\xff'));
  }
  const auto broken = scrub_test_masked("Mask", fixture_broken_jpeg(100, 100));
  EXPECT_EQ(broken.out,
            PixelScrubOutcome(Unscrubbable{"stencil /Mask undecodable — neutralize the draw"}));
}

TEST(ScrubImagePixels, OneByOneImageWithASoftMaskScrubsTheMaskOnly) {
  // The single image pixel is stretched over the whole placement, so filling it would black out
  // the entire draw. The 4 x 4 mask carries the visible shape and is scrubbed instead.
  const auto t = scrub_test_masked("SMask", fixture_gray(4, 4), 1, 1);
  const auto* scrubbed = std::get_if<Scrubbed>(&t.out);
  ASSERT_NE(scrubbed, nullptr);
  // An empty image means that the existing one stays as it is and only the mask is to be replaced.
  EXPECT_FALSE(scrubbed->image.has_value());
  ASSERT_EQ(scrubbed->masks.size(), 1u);
  EXPECT_EQ(scrubbed->notes, std::vector<std::string>{"1x1-with-mask: scrubbed mask only"});
  EXPECT_TRUE(scrubbed->areas.empty());
  // The only mask names a missing object: nothing was scrubbed, so the draw cannot stay.
  const auto missing = scrub_test_masked("SMask", std::nullopt, 1, 1);
  // The same dangling reference on a 100 x 100 image is ignored, because there the image's own
  // pixels are scrubbed.
  EXPECT_EQ(missing.out, PixelScrubOutcome(Unscrubbable{"1x1-with-mask but mask not scrubbable"}));
}

}  // namespace
}  // namespace velmora::pdf::images
