// Ink statistics: the sampling grid, the background and its tolerance, the ink box, full lines and
// frames, the shapes refused, the soft-mask subject with its fall-back to the image, and a
// background chosen the same way on every run when two colours are equally common.
#include "pdf/images/ink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_test_fixtures.h"
#include "pdf/images/raster.h"

namespace velmora::pdf::images {
namespace {

RasterImage ink_test_raster(uint64_t w, uint64_t h, unsigned char value, uint64_t comps = 1,
                            uint64_t bpc = 8) {
  RasterImage r;
  r.width = w;
  r.height = h;
  r.components = comps;
  r.bits_per_component = bpc;
  r.fill.assign(comps, 0);
  r.samples.assign((w * comps * bpc + 7) / 8 * h, static_cast<char>(value));
  return r;
}

void ink_test_set(RasterImage& r, uint64_t x, uint64_t y, unsigned char v) {
  r.samples[y * r.width + x] = static_cast<char>(v);
}

void ink_test_expect_box(const std::optional<InkStats>& s, InkBox box) {
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->ink_box.has_value());
  EXPECT_DOUBLE_EQ(s->ink_box->x0, box.x0);
  EXPECT_DOUBLE_EQ(s->ink_box->y0, box.y0);
  EXPECT_DOUBLE_EQ(s->ink_box->x1, box.x1);
  EXPECT_DOUBLE_EQ(s->ink_box->y1, box.y1);
}

TEST(InkStatsOfRaster, SamplingGridFollowsTheImageSize) {
  {
    SCOPED_TRACE("1000 x 1000: every second pixel");
    RasterImage r = ink_test_raster(1000, 1000, 255);
    ink_test_set(r, 1, 1, 0);  // off the grid
    const auto off = ink_stats_of_raster(r);
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->ink_box.has_value());
    ink_test_set(r, 2, 0, 0);
    const auto on = ink_stats_of_raster(r);
    ink_test_expect_box(on, {0.002, 0, 0.004, 0.002});
    EXPECT_DOUBLE_EQ(on->ink_fraction, 1.0 / (500.0 * 500.0));
  }
  {
    SCOPED_TRACE("1001 x 1000: every third pixel, 334 x 334");
    RasterImage r = ink_test_raster(1001, 1000, 255);
    ink_test_set(r, 3, 999, 0);
    const auto s = ink_stats_of_raster(r);
    ink_test_expect_box(s, {3.0 / 1001, 999.0 / 1000, 6.0 / 1001, 1.0});
    EXPECT_DOUBLE_EQ(s->ink_fraction, 1.0 / (334.0 * 334.0));
  }
}

TEST(InkStatsOfRaster, BackgroundToleranceBoxLinesAndFrames) {
  const auto uniform = ink_stats_of_raster(ink_test_raster(50, 40, 77));
  ASSERT_TRUE(uniform.has_value());
  EXPECT_EQ(*uniform, InkStats{});

  RasterImage grey = ink_test_raster(10, 10, 200);
  ink_test_set(grey, 3, 3, 130);  // 70 from the background: not ink
  EXPECT_FALSE(ink_stats_of_raster(grey)->ink_box.has_value());
  ink_test_set(grey, 4, 5, 123);  // 77: ink
  ink_test_expect_box(ink_stats_of_raster(grey), {0.4, 0.5, 0.5, 0.6});

  // 1 bit: any pixel off the background is ink. 16 x 2, pixel (9, 1) set.
  RasterImage bits = ink_test_raster(16, 2, 0, 1, 1);
  bits.samples[1 * 2 + 1] = static_cast<char>(0x40);
  ink_test_expect_box(ink_stats_of_raster(bits), {9.0 / 16, 0.5, 10.0 / 16, 1});

  RasterImage block = ink_test_raster(400, 200, 255);
  for (uint64_t y = 40; y < 60; ++y)
    for (uint64_t x = 100; x < 200; ++x) ink_test_set(block, x, y, 0);
  const auto b = ink_stats_of_raster(block);
  ink_test_expect_box(b, {0.25, 0.2, 0.5, 0.3});
  EXPECT_FALSE(b->framed);

  RasterImage border = ink_test_raster(100, 100, 255);
  for (uint64_t i = 0; i < 100; ++i) {
    ink_test_set(border, i, 0, 0);
    ink_test_set(border, i, 99, 0);
    ink_test_set(border, 0, i, 0);
    ink_test_set(border, 99, i, 0);
  }
  const auto framed = ink_stats_of_raster(border);
  ASSERT_TRUE(framed.has_value());
  EXPECT_TRUE(framed->framed);
  EXPECT_DOUBLE_EQ(framed->line_fraction, 0.02);
}

TEST(InkStatsOfRaster, EquallyCommonColoursGiveTheSameBackgroundEveryRun) {
  // Left half black, right half white: both colours cover 5,000 samples. The first one met in scan
  // order, black, is the background, so the ink is the right half.
  RasterImage halves = ink_test_raster(100, 100, 255);
  for (uint64_t y = 0; y < 100; ++y)
    for (uint64_t x = 0; x < 50; ++x) ink_test_set(halves, x, y, 0);
  for (int run = 0; run < 3; ++run)
    ink_test_expect_box(ink_stats_of_raster(halves), {0.5, 0, 1, 1});
  // Mirrored, white comes first and the ink is the left half.
  RasterImage mirrored = ink_test_raster(100, 100, 0);
  for (uint64_t y = 0; y < 100; ++y)
    for (uint64_t x = 0; x < 50; ++x) ink_test_set(mirrored, x, y, 255);
  ink_test_expect_box(ink_stats_of_raster(mirrored), {0.5, 0, 1, 1});
  // Three colours of one pixel each: the first pixel's.
  RasterImage three = ink_test_raster(3, 1, 0);
  three.samples = std::string("\x10\x80\xf0", 3);
  ink_test_expect_box(ink_stats_of_raster(three), {1.0 / 3, 0, 1, 1});
}

TEST(InkStatsOfRaster, ShapesItCannotReadGiveNothing) {
  EXPECT_FALSE(ink_stats_of_raster(ink_test_raster(10, 10, 0, 5)).has_value());
  EXPECT_FALSE(ink_stats_of_raster(ink_test_raster(10, 10, 0, 1, 3)).has_value());
  EXPECT_FALSE(ink_stats_of_raster(ink_test_raster(0, 10, 0)).has_value());
  RasterImage short_rows = ink_test_raster(10, 10, 0);
  short_rows.samples.resize(99);
  EXPECT_FALSE(ink_stats_of_raster(short_rows).has_value());
}

TEST(InkStatsForImage, SubjectSizeAndFallBack) {
  using testfix::fixture_image;
  Document doc;
  // A white image with a black block, under a soft mask that is opaque everywhere: the mask shows
  // no ink, so the image itself is measured.
  std::string samples(400u * 200u, '\xff');
  for (uint64_t y = 40; y < 60; ++y)
    for (uint64_t x = 100; x < 200; ++x) samples[y * 400 + x] = '\0';
  Stream image = fixture_image(400, 200, "DeviceGray", samples);
  image.dict.set("SMask", Object(ObjectId{2, 0}));
  doc.objects[ObjectId{1, 0}] = Object(image);
  doc.objects[ObjectId{2, 0}] =
      Object(fixture_image(400, 200, "DeviceGray", std::string(400u * 200u, '\xff')));
  ink_test_expect_box(ink_stats_for_image(doc, 1, 0), {0.25, 0.2, 0.5, 0.3});

  Stream real_width = fixture_image(300, 10, "DeviceGray", std::string(3000, '\x80'));
  real_width.dict.set("Width", Object(300.0f));
  doc.objects[ObjectId{3, 0}] = Object(real_width);
  EXPECT_FALSE(ink_stats_for_image(doc, 3, 0).has_value());
  // 4000 x 2001 is past the area limit: refused before anything is decoded (the data is empty).
  Stream big = fixture_image(4000, 2001, "DeviceGray", "");
  doc.objects[ObjectId{4, 0}] = Object(big);
  EXPECT_FALSE(ink_stats_for_image(doc, 4, 0).has_value());
  EXPECT_FALSE(ink_stats_for_image(doc, 99, 0).has_value());
}

}  // namespace
}  // namespace velmora::pdf::images
