// Images of every codec through the whole page paint: JPEG (RGB, CMYK and YCCK), CCITT fax
// (Group 4 and Group 3, BlackIs1 both ways), JBIG2 (a generic region, and a halftone region whose
// patterns live in /JBIG2Globals) and an inline image, each drawn under a removal rectangle. The
// saved file passes qpdf, its uncompressed form no longer holds a run of the old coded data, and
// pdftoppm renders the scrubbed block black.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include "image_paint_oracles.h"
#include "pdf/doc/gc.h"
#include "pdf/images/dct_fixtures.h"
#include "pdf/images/fax_fixtures.h"
#include "pdf/images/jbig2_fixtures.h"
#include "pdf/objmodel/filters.h"
#include "pdf/surgery/canonical.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::paint::canonical {
namespace {

using testkit::fax::FaxSource;

// The image fills (100, 600)-(200, 700) of a Letter page; the rectangle is user space
// (120, 620, 140, 640), given in the canonical frame (y from the top).
constexpr std::string_view kCodecPaintContent = "q 100 0 0 100 100 600 cm /Im0 Do Q";
constexpr CanonicalRect kCodecPaintRect{120, 152, 140, 172};

Stream codec_paint_image(int64_t w, int64_t h, std::string_view cs, int64_t bpc,
                         std::string_view filter, std::string data) {
  Dictionary d;
  d.set("Type", Object(Name{"XObject"}));
  d.set("Subtype", Object(Name{"Image"}));
  d.set("Width", Object(w));
  d.set("Height", Object(h));
  d.set("ColorSpace", Object(Name{std::string(cs)}));
  d.set("BitsPerComponent", Object(bpc));
  d.set("Filter", Object(Name{std::string(filter)}));
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

// Smooth mid-tone pixels: JPEG keeps them close, and no viewer's CMYK reading makes them black.
std::string codec_paint_pixels(int w, int h, int comps) {
  std::string px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k) px.push_back(static_cast<char>(90 + (x + y + 7 * k) % 40));
  return px;
}

Stream codec_paint_jpeg(J_COLOR_SPACE in, J_COLOR_SPACE stored, int comps, std::string_view cs) {
  testkit::dct::DctJpegSpec spec;
  spec.width = 100;
  spec.height = 100;
  spec.components = comps;
  spec.in_space = in;
  spec.stored_space = stored;
  return codec_paint_image(100, 100, cs, 8, "DCTDecode",
                           testkit::dct::dct_make_jpeg(spec, codec_paint_pixels(100, 100, comps)));
}

// A scanned-text bitmap with a white margin, so that some of the image is white either way.
FaxSource codec_paint_fax_source() {
  FaxSource src = FaxSource::scan_like(100, 100);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      src.bits[y * src.stride() + x / 8] =
          static_cast<char>(src.bits[y * src.stride() + x / 8] & ~(0x80 >> (x % 8)));
  return src;
}

Stream codec_paint_fax(int64_t k, bool black_is_1) {
  const FaxSource src = codec_paint_fax_source();
  const std::string strip = k < 0 ? testkit::fax::tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0)
                                  : testkit::fax::tiff_fax_strip(src, COMPRESSION_CCITTFAX3, 0);
  Stream image = codec_paint_image(100, 100, "DeviceGray", 1, "CCITTFaxDecode", strip);
  Dictionary parms;
  parms.set("K", Object(k));
  parms.set("Columns", Object(int64_t{100}));
  parms.set("Rows", Object(int64_t{100}));
  parms.set("BlackIs1", Object(black_is_1));
  image.dict.set("DecodeParms", Object(std::move(parms)));
  return image;
}

struct CodecPaintCase {
  std::string label;
  Stream image;
  std::vector<Stream> extra;  // objects the image refers to, numbered after it
  std::string content{kCodecPaintContent};
  bool bars = false;  // inline images go whole: only the bar shows black there
};

TEST(ImageCodecPaintTest, EveryCodecRendersBlackWhereScrubbedAndLosesItsOldData) {
  if (!testkit::kOracles) GTEST_SKIP() << "oracles off in this build";
  std::vector<CodecPaintCase> cases;
  cases.push_back({"RGB JPEG", codec_paint_jpeg(JCS_RGB, JCS_YCbCr, 3, "DeviceRGB"), {}});
  cases.push_back({"CMYK JPEG", codec_paint_jpeg(JCS_CMYK, JCS_CMYK, 4, "DeviceCMYK"), {}});
  cases.push_back({"YCCK JPEG", codec_paint_jpeg(JCS_CMYK, JCS_YCCK, 4, "DeviceCMYK"), {}});
  for (const int64_t k : {int64_t{-1}, int64_t{0}}) {
    for (const bool black_is_1 : {false, true}) {
      cases.push_back({fmt::format("CCITT K {} BlackIs1 {}", k, black_is_1),
                       codec_paint_fax(k, black_is_1),
                       {}});
    }
  }
  {
    const FaxSource src = codec_paint_fax_source();
    cases.push_back({"JBIG2 generic region",
                     codec_paint_image(100, 100, "DeviceGray", 1, "JBIG2Decode",
                                       testkit::jbig2::jbig2_page_info(1, 100, 100) +
                                           testkit::jbig2::jbig2_mmr_region(2, src)),
                     {}});
    // The globals follow the image as the next object; the page's halftone grid is the old data.
    Stream halftone = codec_paint_image(
        8, 8, "DeviceGray", 1, "JBIG2Decode",
        testkit::jbig2::jbig2_page_info(2, 8, 8) + testkit::jbig2::jbig2_halftone(3, 1));
    cases.push_back({"JBIG2 with globals",
                     std::move(halftone),
                     {Stream{Dictionary{}, testkit::jbig2::jbig2_two_patterns(1)}}});
  }
  {
    std::string inline_samples = codec_paint_pixels(4, 4, 1);
    cases.push_back(
        {"inline image",
         codec_paint_image(1, 1, "DeviceGray", 8, "FlateDecode", flate_encode("x")),
         {},
         "q 100 0 0 100 100 600 cm BI /W 4 /H 4 /CS /G /BPC 8 ID " + inline_samples + " EI Q",
         true});
  }

  for (CodecPaintCase& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::PdfBuilder b;
    b.add_page().content(c.content);
    std::vector<ObjectId> extra_ids;
    for (Stream& extra : c.extra) extra_ids.push_back(b.add_object(Object(std::move(extra))));
    if (!extra_ids.empty()) testkit::jbig2::refer_to_globals(c.image, extra_ids.front().num);
    const std::string old = c.content == kCodecPaintContent
                                ? c.image.data.substr(c.image.data.size() / 2, 16)
                                : codec_paint_pixels(4, 4, 1);
    const ObjectId image_id = b.add_object(Object(c.image));
    b.page_dict().set("Resources",
                      Object(testkit::dict_of(
                          {{"XObject", Object(testkit::dict_of({{"Im0", Object(image_id)}}))}})));
    Document doc = b.finish();
    const std::vector<CanonicalRect> rects{kCodecPaintRect};
    // Removal only, except for the inline image: without a bar the rendering shows the scrubbed
    // samples themselves.
    auto out =
        paint_page_canonical_split(doc, 0, rects, c.bars ? rects : std::vector<CanonicalRect>{}, 0);
    ASSERT_TRUE(out) << out.error().text();
    const auto raster = testkit::image_paint_saved_and_rendered(doc, old);
    ASSERT_TRUE(raster.has_value());
    // Canonical y from the top: the rectangle's centre is (130, 162).
    for (const auto& [x, y] : {std::pair{124, 156}, std::pair{130, 162}, std::pair{136, 168}})
      EXPECT_LE(raster->at(x, y), 8) << "scrubbed at " << x << "," << y;
  }
}

}  // namespace
}  // namespace velmora::pdf::paint::canonical
