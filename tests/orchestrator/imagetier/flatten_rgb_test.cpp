// Flattening decoded pictures to RGB over white (grey spread, 16-bit rounding, alpha laid over
// white with rounding) and decoding PNG files into pictures with libpng.
#include "orchestrator/imagetier/flatten_rgb.h"

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orchestrator/imagetier/png_decode.h"

namespace velmora::engine::imagetier {
namespace {

// Goes through unsigned char, so byte C8 reads as 200 and not -56 where char is signed, and a
// failed comparison prints numbers.
std::vector<int> flatten_bytes(const RgbImage& img) {
  std::vector<int> out;
  for (char c : img.pixels) out.push_back(static_cast<unsigned char>(c));
  return out;
}

TEST(ImagetierFlatten, LayoutsToRgbOverWhite) {
  struct Case {
    PixelLayout layout;
    std::string samples;
    std::vector<int> want;
  };
  using namespace std::string_literals;
  // For the half-transparent row: (200 x 128 + 127 x 255 + 127) / 255 = 58112 / 255, cut to 227.
  // The 16-bit sample 8000 is 127.502 on the 8-bit scale and becomes 128. Rows with zero bytes
  // need the s suffix, or the string would end at the first one.
  const std::vector<Case> cases = {
      {PixelLayout::Rgb8, "\x0A\x14\x1E", {10, 20, 30}},
      {PixelLayout::Gray8, "\x40", {64, 64, 64}},
      // (c x a + (255 - a) x 255 + 127) / 255 with a = 128.
      {PixelLayout::Rgba8, "\xC8\x64\x00\x80"s, {227, 177, 127}},
      {PixelLayout::Rgba8, "\x00\x00\x00\x00"s, {255, 255, 255}},
      {PixelLayout::GrayAlpha8, "\x00\xFF"s, {0, 0, 0}},
      {PixelLayout::Rgb16, "\x80\x00\x00\x00\xFF\xFF"s, {128, 0, 255}},
      {PixelLayout::GrayAlpha16, "\x00\x00\x00\x00"s, {255, 255, 255}},
      {PixelLayout::Rgba16, "\xFF\xFF\x00\x00\x00\x00\xFF\xFF"s, {255, 0, 0}},
      // Samples short of one pixel: the pixel stays white.
      {PixelLayout::Rgb8, "\x01\x02", {255, 255, 255}},
  };
  for (const Case& c : cases) {
    const RgbImage img = flatten_to_rgb_over_white({1, 1, c.layout, c.samples});
    EXPECT_EQ(img.width, 1u);
    EXPECT_EQ(flatten_bytes(img), c.want) << static_cast<int>(c.layout);
  }
}

// Encodes in two calls, one for the size and one for the bytes. The pixels must hold w x h x
// channels bytes for the format, since libpng reads that many without knowing the string's length.
std::string flatten_png(uint32_t w, uint32_t h, uint32_t format, const std::string& pixels) {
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

TEST(ImagetierPng, DecodesAndFlattens) {
  // 3 x 2 pixels of three bytes make the 18 samples.
  auto rgb = decode_png(flatten_png(3, 2, PNG_FORMAT_RGB, std::string(18, '\x0A')));
  ASSERT_TRUE(rgb) << rgb.error();
  EXPECT_EQ(rgb->layout, PixelLayout::Rgb8);
  EXPECT_EQ(rgb->width, 3u);
  EXPECT_EQ(rgb->height, 2u);
  EXPECT_EQ(rgb->samples, std::string(18, '\x0A'));

  // The length is given because both bytes are zero and a plain literal would make an empty
  // string. With alpha 0 the black sample must vanish into white.
  auto ga = decode_png(flatten_png(1, 1, PNG_FORMAT_GA, std::string("\x00\x00", 2)));
  ASSERT_TRUE(ga) << ga.error();
  EXPECT_EQ(ga->layout, PixelLayout::GrayAlpha8);
  EXPECT_EQ(flatten_bytes(flatten_to_rgb_over_white(*ga)), (std::vector<int>{255, 255, 255}));

  // Wrong or empty input comes back as a failed result, not as an exception or an empty picture.
  EXPECT_FALSE(decode_png("not a png"));
  EXPECT_FALSE(decode_png(""));
}

}  // namespace
}  // namespace velmora::engine::imagetier
