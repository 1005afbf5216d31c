// The resolution a PNG declares, read and replaced on its bytes: checked against libpng's own
// reader, which must still decode the same pixels and find the one pHYs chunk.
#include "orchestrator/imagetier/png_decode.h"

#include <png.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::imagetier {
namespace {

// A 3 x 2 grey PNG written by libpng, with a pHYs chunk of `per_metre` (unit `unit`) when given.
std::string pd_png(std::optional<std::pair<png_uint_32, int>> phys) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, 3, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (phys) png_set_pHYs(png, info, phys->first, phys->first, phys->second);
  png_write_info(png, info);
  png_byte row[3] = {0, 128, 255};
  png_write_row(png, row);
  png_write_row(png, row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct PdRead {
  bool ok = false;
  std::optional<std::pair<png_uint_32, png_uint_32>> per_metre;
  std::vector<png_byte> pixels;
};

// libpng's full reader over the bytes: the pHYs it finds (metre units) and the pixels.
PdRead pd_read(const std::string& bytes) {
  PdRead r;
  struct Src {
    const std::string* bytes;
    size_t at = 0;
  } src{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PdRead{};
  }
  png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t n) {
    auto* s = static_cast<Src*>(png_get_io_ptr(p));
    if (n > s->bytes->size() - s->at) png_error(p, "short");
    s->bytes->copy(reinterpret_cast<char*>(data), n, s->at);
    s->at += n;
  });
  png_read_info(png, info);
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER)
    r.per_metre = std::make_pair(x, y);
  const png_uint_32 h = png_get_image_height(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  r.pixels.resize(stride * h);
  for (png_uint_32 row = 0; row < h; ++row) png_read_row(png, &r.pixels[row * stride], nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  r.ok = true;
  return r;
}

TEST(ImagetierPngDensity, ReadAndReplaced) {
  struct Case {
    const char* name;
    std::optional<std::pair<png_uint_32, int>> phys;
    std::optional<PngDensity> read;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt},
      {"300 dpi", std::make_pair(11811u, PNG_RESOLUTION_METER), PngDensity{300, 300}},
      {"72 dpi", std::make_pair(2835u, PNG_RESOLUTION_METER), PngDensity{72, 72}},
      {"an aspect ratio only", std::make_pair(1u, PNG_RESOLUTION_UNKNOWN), std::nullopt},
  };
  const PdRead plain = pd_read(pd_png(std::nullopt));
  ASSERT_TRUE(plain.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = pd_png(c.phys);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png_density(png), c.read);

    // 150 dpi replaces whatever was there: one pHYs chunk, read back by libpng and by us.
    const std::string with = png_with_density(png, {150, 200});
    const PdRead back = pd_read(with);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.per_metre, std::make_pair(png_uint_32{5906}, png_uint_32{7874}));
    EXPECT_EQ(back.pixels, plain.pixels);
    EXPECT_EQ(png_density(with), (PngDensity{150, 200}));
    EXPECT_EQ(with.find("pHYs"), with.rfind("pHYs"));
  }
  // Bytes that are no PNG, and a density of 0, come back as they were.
  EXPECT_EQ(png_with_density("not a png", {300, 300}), "not a png");
  const std::string png = pd_png(std::nullopt);
  EXPECT_EQ(png_with_density(png, {0, 300}), png);
  EXPECT_EQ(png_density("\x89PNG\r\n\x1a\n"), std::nullopt);
}

}  // namespace
}  // namespace velmora::engine::imagetier
