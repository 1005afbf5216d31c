// The ink map: PNG pixels composited over white into grey, and the ink extent of one text line
// under a word box (polarity, rules, underlines, accents, neighbouring lines, clipping).
#include "orchestrator/ocr/inkmap.h"

#include <png.h>

#include <gtest/gtest.h>

#include "ocr_raster.h"

namespace velmora::engine {
namespace {

using ocr_test::Canvas;

std::string inkmap_test_png(uint32_t w, uint32_t h, uint32_t format, const std::string& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::string out(size, '\0');
  EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  out.resize(size);
  return out;
}

TEST(OcrInkMap, FromPngCompositesOverWhiteInIntegerGrey) {
  using namespace std::string_literals;
  // Transparent black, black at alpha 128 and 127, an opaque colour.
  const std::string rgba = "\x00\x00\x00\x00"s + "\x00\x00\x00\x80"s + "\x00\x00\x00\x7f"s + "\x64\x96\xc8\xff"s;
  auto map = InkMap::from_png(inkmap_test_png(4, 1, PNG_FORMAT_RGBA, rgba), 200);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->width, 4u);
  EXPECT_EQ(map->height, 1u);
  EXPECT_FLOAT_EQ(map->px_per_pt, 200.0f / 72.0f);
  // (299 x 100 + 587 x 150 + 114 x 200) / 1000 = 140, truncated.
  EXPECT_EQ(map->gray, "\xff\x7f\x80\x8c"s);

  auto grey = InkMap::from_png(inkmap_test_png(2, 1, PNG_FORMAT_GRAY, "\x05\xfa"s), 72);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->gray, "\x05\xfa"s);
  EXPECT_FLOAT_EQ(grey->px_per_pt, 1.0f);

  EXPECT_FALSE(InkMap::from_png(inkmap_test_png(2, 1, PNG_FORMAT_GRAY, "\x05\xfa"s), 0));
  EXPECT_FALSE(InkMap::from_png("not a png", 72));
}

// Letters on columns 5..24, rows 10..19 of a 40 x 40 raster, under a word box 5..30.
Canvas inkmap_letters() { return Canvas(40, 40).letters(5, 10, 25, 20); }

TEST(OcrInkMap, LineInkExtentCases) {
  struct Case {
    const char* name;
    Canvas canvas;
    float top, bottom, pad;
    std::optional<LineInk> want;
  };
  const Case cases[] = {
      {"plain letters", inkmap_letters(), 10, 20, 4, LineInk{10, 20, false, false}},
      {"white letters on a dark label", Canvas(40, 40).fill(0, 0, 40, 40, 0).letters(5, 10, 25, 20, 255), 10, 20, 4,
       LineInk{10, 20, false, false}},
      {"vertical rule through the window", inkmap_letters().fill(27, 0, 28, 40, 0), 10, 20, 4,
       LineInk{10, 20, false, false}},
      {"underline directly below", inkmap_letters().fill(0, 20, 40, 21, 0), 10, 20, 4, LineInk{10, 21, false, false}},
      // Two white rows, then a 2-row accent: within max(0.35 x 10, 1) rows and no taller than 4.
      {"accent above", inkmap_letters().fill(8, 6, 10, 8, 0), 10, 20, 6, LineInk{6, 20, false, false}},
      // The line above is 7 rows tall (more than 0.4 of 10): never taken in.
      {"line above", inkmap_letters().letters(5, 1, 25, 8), 10, 20, 12, LineInk{10, 20, false, false}},
      {"window starts inside the ink", inkmap_letters(), 14, 20, 2, LineInk{12, 20, true, false}},
      {"window ends inside the ink", inkmap_letters(), 10, 14, 2, LineInk{10, 17, false, true}},
      {"ink at the raster's top row", Canvas(40, 40).letters(5, 0, 25, 10), 0, 10, 3,
       LineInk{0, 10, false, false}},
      {"no ink", Canvas(40, 40), 10, 20, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.canvas.map().line_ink_extent(5, 30, c.top, c.bottom, c.pad), c.want) << c.name;
  }
  // Boxes off the raster, or not wider than a pixel column.
  EXPECT_FALSE(inkmap_letters().map().line_ink_extent(50, 60, 10, 20, 4));
  EXPECT_FALSE(inkmap_letters().map().line_ink_extent(10, 10, 10, 20, 4));
  EXPECT_FALSE(inkmap_letters().map().line_ink_extent(5, 30, 50, 60, 4));
  // A map whose bytes fall short of its size is not read past its end.
  InkMap short_map = inkmap_letters().map();
  short_map.gray.resize(100);
  EXPECT_FALSE(short_map.line_ink_extent(5, 30, 10, 20, 4));
}

TEST(OcrInkMap, GapToleranceGrowsWithResolution) {
  // The upper part of the letters (rows 10..13) stands two white rows above the lower part (rows
  // 16..21) under the word box. One gap row is bridged at 72 dpi, so the upper part stays a run of
  // its own (too tall for a mark, not under the box); two rows are bridged at 200 dpi.
  Canvas c(40, 60);
  c.letters(5, 10, 25, 14).letters(5, 16, 25, 22);
  const auto low = c.map(1.0f).line_ink_extent(5, 30, 16, 22, 7);
  ASSERT_TRUE(low);
  EXPECT_FLOAT_EQ(low->top, 16);
  const float s = 200.0f / 72.0f;
  const auto high = c.map(s).line_ink_extent(5 / s, 30 / s, 16 / s, 22 / s, 7 / s);
  ASSERT_TRUE(high);
  EXPECT_FLOAT_EQ(high->top, 10 / s);
  EXPECT_FLOAT_EQ(high->bot, 22 / s);
}

}  // namespace
}  // namespace velmora::engine
