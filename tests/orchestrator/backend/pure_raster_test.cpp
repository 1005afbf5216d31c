// rasterize_page_png through the real render helper (the build's bin/velmora-render): the
// serialized cache is shared by rasterizations of one edit generation, the raster has the page's
// displayed size at the asked resolution, and the PNG decodes to that many samples.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "orchestrator/backend/pure_backend.h"
#include "orchestrator/backend/rasterizer.h"
#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"

namespace velmora::engine {
namespace {

std::string raster_helper_path() { return std::string(VELMORA_BIN_DIR) + "/velmora-render"; }

class PureRasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(raster_helper_path()))
        << raster_helper_path() << " is missing: build the velmora-render target";
    render_client::reset_thread_client(std::nullopt, raster_helper_path());
  }
  void TearDown() override { render_client::reset_thread_client(); }
};

PureDoc raster_open_letter(int rotate = 0) {
  testkit::PdfBuilder builder;
  builder.add_page().font("F1").content("BT /F1 24 Tf 72 700 Td (Rendered words) Tj ET");
  if (rotate != 0) builder.rotate(rotate);
  return backend_test::open_or_empty(builder.build(), "raster");
}

uint32_t raster_be32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The samples of an 8-bit RGB, non-interlaced PNG (what the helper writes), decoded by the PDF
// layer's own Flate decoder and PNG predictors; nullopt for anything else or a damaged stream.
std::optional<std::string> raster_png_samples(std::string_view png, uint32_t width,
                                              uint32_t height) {
  if (png.size() < 33 || !png.starts_with("\x89PNG\r\n\x1a\n") || png.substr(12, 4) != "IHDR" ||
      raster_be32(png, 16) != width || raster_be32(png, 20) != height || png[24] != 8 ||
      png[25] != 2 || png[28] != 0) {
    return std::nullopt;
  }
  std::string idat;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t len = raster_be32(png, at);
    if (len > png.size() - at - 12) return std::nullopt;
    if (png.substr(at + 4, 4) == "IDAT") idat.append(png.substr(at + 8, len));
    at += 12 + len;
  }
  pdf::DecodeParms parms;
  parms.predictor = 15;
  parms.colors = 3;
  parms.columns = width;
  const size_t expected = size_t{width} * height * 3;
  auto decoded = pdf::decode_filter_ex(pdf::FilterId::kFlate, idat, parms, expected);
  if (!decoded || !decoded->complete || decoded->bytes.size() != expected) return std::nullopt;
  return std::move(decoded->bytes);
}

TEST_F(PureRasterTest, RasterizationsOfOneGenerationShareOneSerialization) {
  PureDoc doc = raster_open_letter();
  for (int round = 0; round < 2; ++round) {
    auto raster = PureBackend().rasterize_page_png(doc, 0, 72);
    ASSERT_TRUE(raster.has_value()) << raster.error().message();
    EXPECT_EQ(raster->width, 612u);
    EXPECT_EQ(raster->height, 792u);
  }
  EXPECT_EQ(doc.serializations, 1u);
  EXPECT_EQ((*doc.serialized_cache.read())->generation, 0u);

  ASSERT_TRUE(PureBackend().set_page_rotation(doc, 0, 90).has_value());
  auto turned = PureBackend().rasterize_page_png(doc, 0, 72);
  ASSERT_TRUE(turned.has_value()) << turned.error().message();
  EXPECT_EQ(doc.serializations, 2u);
  EXPECT_EQ((*doc.serialized_cache.read())->generation, 1u);
  EXPECT_EQ(turned->width, 792u);
  EXPECT_EQ(turned->height, 612u);

  auto missing = PureBackend().rasterize_page_png(doc, 1, 72);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "page index 1 out of range (page count = 1)");
  EXPECT_EQ(doc.serializations, 2u);
}

TEST_F(PureRasterTest, ALetterPageAt200DpiIsItsDisplayedSizeAndThePngDecodes) {
  struct Case {
    int rotate;
    uint32_t width;
    uint32_t height;
  };
  for (const Case& c : {Case{0, 1700, 2200}, Case{90, 2200, 1700}}) {
    SCOPED_TRACE(c.rotate);
    PureDoc doc = raster_open_letter(c.rotate);
    auto raster = PureBackend().rasterize_page_png(doc, 0, 200);
    ASSERT_TRUE(raster.has_value()) << raster.error().message();
    EXPECT_EQ(raster->width, c.width);
    EXPECT_EQ(raster->height, c.height);
    const auto samples = raster_png_samples(raster->png, raster->width, raster->height);
    ASSERT_TRUE(samples.has_value());
    // A white page with a line of black text: the corner is paper, and some samples are ink.
    EXPECT_EQ(samples->substr(0, 3), "\xff\xff\xff");
    EXPECT_TRUE(std::any_of(samples->begin(), samples->end(),
                            [](char v) { return static_cast<unsigned char>(v) < 0x40; }));
  }
}

}  // namespace
}  // namespace velmora::engine
