// The wrapped document: page sizes in points from pixels and dpi, the object layout, the refusals,
// and pdftoppm (an outside renderer) drawing the pixels back at the same dpi.
#include "orchestrator/imagetier/picture_pages.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/objmodel/writer.h"
#include "support/test_util.h"
#include "support/tools.h"

namespace velmora::engine::imagetier {
namespace {

// Gray8 takes one byte per pixel, so the string holds w * h bytes. Widening `w` to size_t first
// keeps the product out of 32-bit arithmetic.
DecodedImage pp_solid(uint32_t w, uint32_t h) {
  return DecodedImage{w, h, PixelLayout::Gray8, std::string(size_t{w} * h, '\x80')};
}

// Looks up generation 0 only. A missing object or one that is no stream gives an empty string, so
// a wrong layout shows up as a failed comparison and not as a null dereference.
std::string pp_content(const pdf::Document& doc, uint32_t num) {
  const pdf::Object* o = doc.find(pdf::ObjectId{num, 0});
  return o != nullptr && o->as_stream() != nullptr ? o->as_stream()->data : std::string();
}

TEST(ImagetierPicturePages, PageSizeFromPixelsAndDpi) {
  struct Case {
    uint32_t w, h, dpi;
    std::string media_w, media_h, content;
  };
  // A side in points is pixels * 72 / dpi: 2480 * 72 / 300 = 595.2 and 3508 * 72 / 300 = 841.92,
  // while at 72 dpi one pixel is one point. The content stream writes four fixed decimals, but the
  // MediaBox drops trailing zeros, hence two spellings of the same size.
  const std::vector<Case> cases = {
      {2480, 3508, 300, "595.2", "841.92", "q 595.2000 0 0 841.9200 0 0 cm /Im0 Do Q"},
      {1, 1, 72, "1", "1", "q 1.0000 0 0 1.0000 0 0 cm /Im0 Do Q"},
  };
  for (const Case& c : cases) {
    // finish() is called on an rvalue and uses the builder up, so each case starts a new one.
    PagesPdf pages;
    ASSERT_TRUE(pages.add_page(pp_solid(c.w, c.h), c.dpi).has_value());
    auto done = std::move(pages).finish();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->sizes, (std::vector<PixelSize>{{c.w, c.h}}));
    // With a single page, object 3 is the content stream and object 4 the page, as the layout test
    // below spells out.
    EXPECT_EQ(pp_content(done->doc, 3), c.content);
    const pdf::Object* page = done->doc.find(pdf::ObjectId{4, 0});
    ASSERT_NE(page, nullptr);
    std::string media;
    pdf::append_object(media, *page->as_dict()->get("MediaBox"));
    EXPECT_EQ(media, "[0 0 " + c.media_w + " " + c.media_h + "]");
  }
}

// Object 1 is the page tree, and each page then takes three numbers in the order image, content,
// page: 2 to 4, then 5 to 7. The catalog comes last, as 8.
TEST(ImagetierPicturePages, ObjectLayoutOfTwoPages) {
  PagesPdf pages;
  ASSERT_TRUE(pages.add_page(pp_solid(2, 3), 72).has_value());
  ASSERT_TRUE(pages.add_page(pp_solid(4, 5), 72).has_value());
  auto done = std::move(pages).finish();
  ASSERT_TRUE(done.has_value());
  const pdf::Document& doc = done->doc;
  EXPECT_EQ(doc.version, "1.5");
  std::string got;
  // Streams are printed by their dictionary alone, which keeps compressed bytes out of the
  // expected text.
  for (const auto& [id, obj] : doc.objects) {
    got += std::to_string(id.num) + ":";
    pdf::append_object(got, obj.as_stream() ? pdf::Object(obj.as_stream()->dict) : obj);
    got += "\n";
  }
  // The Flate length depends on the compressor, so it is read from the document. The content
  // length is fixed: "q 2.0000 0 0 3.0000 0 0 cm /Im0 Do Q" has 36 characters. The grey input is
  // expected as DeviceRGB.
  const std::string zlen1 = std::to_string(pp_content(doc, 2).size());
  const std::string zlen2 = std::to_string(pp_content(doc, 5).size());
  const std::string want =
      "1:<</Type/Pages/Kids[4 0 R 7 0 R]/Count 2>>\n"
      "2:<</Type/XObject/Subtype/Image/Width 2/Height 3/ColorSpace/DeviceRGB/BitsPerComponent 8"
      "/Filter/FlateDecode/Length " +
      zlen1 +
      ">>\n"
      "3:<</Length 36>>\n"
      "4:<</Type/Page/Parent 1 0 R/MediaBox[0 0 2 3]/Resources<</XObject<</Im0 2 0 R>>>>"
      "/Contents 3 0 R>>\n"
      "5:<</Type/XObject/Subtype/Image/Width 4/Height 5/ColorSpace/DeviceRGB/BitsPerComponent 8"
      "/Filter/FlateDecode/Length " +
      zlen2 +
      ">>\n"
      "6:<</Length 36>>\n"
      "7:<</Type/Page/Parent 1 0 R/MediaBox[0 0 4 5]/Resources<</XObject<</Im0 5 0 R>>>>"
      "/Contents 6 0 R>>\n"
      "8:<</Type/Catalog/Pages 1 0 R>>\n";
  EXPECT_EQ(got, want);
  std::string root;
  pdf::append_object(root, *doc.trailer.get("Root"));
  EXPECT_EQ(root, "8 0 R");
}

// All the refusals go to one builder, so the page count of 0 at the end also proves that a refused
// picture leaves nothing behind.
TEST(ImagetierPicturePages, Refusals) {
  PagesPdf pages;
  // Either side being zero is enough for a refusal. The dpi of 200 is valid, so the dimension
  // alone is at fault.
  for (auto [w, h] : {std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    auto added = pages.add_page(DecodedImage{w, h, PixelLayout::Rgb8, {}}, 200);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message(), "image has zero dimension");
  }
  // The dpi divides the pixel size, so zero has no page size to give.
  auto zero_dpi = pages.add_page(pp_solid(1, 1), 0);
  ASSERT_FALSE(zero_dpi.has_value());
  EXPECT_EQ(zero_dpi.error().message(), "image dpi must be above zero");
  EXPECT_EQ(pages.page_count(), 0u);
  auto finished = std::move(pages).finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().message(), "image has no pages");
}

// pdftoppm at the wrapping dpi gives back the picture's pixels, transparency laid over white.
// Each colour fills a block of 10 x 10 pixels and the block's centre is compared, so that the
// renderer's smoothing at the block edges does not matter.
TEST(ImagetierPicturePages, OutsideRendererDrawsThePixels) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles do not run in sanitizer builds";
  // RGBA blocks: red, green, blue / transparent, black, half-transparent orange.
  const std::vector<std::string> blocks = {
      std::string("\xFF\x00\x00\xFF", 4), std::string("\x00\xFF\x00\xFF", 4),
      std::string("\x00\x00\xFF\xFF", 4), std::string("\x00\x00\x00\x00", 4),
      std::string("\x00\x00\x00\xFF", 4), std::string("\xC8\x64\x00\x80", 4)};
  constexpr uint32_t kBlock = 10;
  std::string rgba;
  for (uint32_t y = 0; y < 2 * kBlock; ++y) {
    // Rows run from the top, three blocks across and two down: x = 25, y = 12 gives block 1 * 3 +
    // 2 = 5, the orange one.
    for (uint32_t x = 0; x < 3 * kBlock; ++x) rgba += blocks[(y / kBlock) * 3 + x / kBlock];
  }
  PagesPdf pages;
  const DecodedImage picture{3 * kBlock, 2 * kBlock, PixelLayout::Rgba8, rgba};
  // Wrapping and rendering both at 72 dpi gives one raster pixel per picture pixel, hence the 30 x
  // 20 size checked below.
  ASSERT_TRUE(pages.add_page(picture, 72).has_value());
  auto done = std::move(pages).finish();
  ASSERT_TRUE(done.has_value());
  auto bytes = pdf::write_document(done->doc);
  ASSERT_TRUE(bytes.has_value());
  testing_util::TempDir dir;
  testing_util::write_file(dir.file("wrapped.pdf"), bytes->bytes);
  EXPECT_TRUE(testkit::run_tool("qpdf --check " + dir.file("wrapped.pdf")).ok());
  auto raster = testkit::render_pdftoppm(dir.file("wrapped.pdf"), "-r 72");
  ASSERT_TRUE(raster.has_value());
  ASSERT_EQ(raster->width, 30);
  ASSERT_EQ(raster->height, 20);
  // Orange (200, 100, 0) at alpha 128 over white is c * 128 / 255 + 127: 227, 177 and 127 after
  // rounding. The fully transparent block shows pure white.
  const std::vector<std::vector<int>> want = {{255, 0, 0},     {0, 255, 0}, {0, 0, 255},
                                              {255, 255, 255}, {0, 0, 0},   {227, 177, 127}};
  for (int i = 0; i < 6; ++i) {
    const int cx = (i % 3) * 10 + 5;
    const int cy = (i / 3) * 10 + 5;
    const std::vector<int> got = {raster->at(cx, cy, 0), raster->at(cx, cy, 1),
                                  raster->at(cx, cy, 2)};
    EXPECT_EQ(got, want[static_cast<size_t>(i)]) << "block " << i;
  }
}

}  // namespace
}  // namespace velmora::engine::imagetier
