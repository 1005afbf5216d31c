// The JBIG2 step through decode_for_scrub, on JBIG2 streams put together segment by segment in
// the embedded form PDF uses (no file header): a page holding one MMR-coded generic region, and a
// halftone region whose pattern dictionary lives in the /JBIG2Globals stream. The MMR data is
// libtiff's Group 4 coding of the bitmap (JBIG2's MMR is Group 4, 1 for black).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/images/codec.h"
#include "pdf/images/codec_steps.h"
#include "pdf/images/fax_fixtures.h"
#include "pdf/images/jbig2_fixtures.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf::images::codec {
namespace {

using velmora::testkit::fax::FaxSource;
using velmora::testkit::fax::tiff_fax_strip;

using velmora::testkit::jbig2::jbig2_halftone;
using velmora::testkit::jbig2::jbig2_image;
using velmora::testkit::jbig2::jbig2_mmr_region;
using velmora::testkit::jbig2::jbig2_page_info;
using velmora::testkit::jbig2::jbig2_two_patterns;
using velmora::testkit::jbig2::refer_to_globals;

std::string jbig2_inverted(std::string bits) {
  for (char& c : bits) c = static_cast<char>(~static_cast<uint8_t>(c));
  return bits;
}

TEST(Jbig2StepTest, AGenericRegionDecodesToItsBitmapWithZeroForBlack) {
  const FaxSource src = FaxSource::scan_like(637, 16);  // pad bits in every row's last byte
  const std::string data = jbig2_page_info(1, 637, 16) + jbig2_mmr_region(2, src);
  Document doc;
  const Stream gray = jbig2_image(637, 16, data);
  for (bool white : {false, true}) {
    auto r = decode_for_scrub(doc, gray, white);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, RasterKind::kKeep);
    EXPECT_EQ(r->components, 1u);
    EXPECT_EQ(r->bits_per_component, 1u);
    EXPECT_EQ(r->fill, std::vector<uint16_t>{static_cast<uint16_t>(white ? 1 : 0)});
    // The source's pad bits are 0, so inverted they are the 1 bits the step leaves there.
    EXPECT_TRUE(r->samples == jbig2_inverted(src.bits));
  }

  Stream mask = gray;
  mask.dict.remove("ColorSpace");
  mask.dict.set("ImageMask", Object(true));
  mask.dict.set("Decode", Object(Array{Object(int64_t{1}), Object(int64_t{0})}));
  auto stencil = decode_for_scrub(doc, mask, true);
  ASSERT_TRUE(stencil.has_value()) << stencil.error();
  EXPECT_EQ(stencil->fill, std::vector<uint16_t>{1});  // the value that paints under /Decode [1 0]

  struct Case {
    const char* name;
    Stream image;
    const char* error;
  };
  Stream rgb = gray;
  rgb.dict.set("ColorSpace", Object(Name{"DeviceRGB"}));
  Stream no_cs = gray;
  no_cs.dict.remove("ColorSpace");
  // A page claiming 60000 x 60000 pixels (450 MB) under a small dictionary: jbig2dec's budget,
  // set from the dictionary, refuses the page buffer.
  const Stream huge_page =
      jbig2_image(637, 16, jbig2_page_info(1, 60000, 60000) + jbig2_mmr_region(2, src));
  const Case cases[] = {
      {"DeviceRGB", rgb, "JBIG2 non-gray colorspace"},
      {"no colour space", no_cs, "colorspace missing"},
      {"dictionary narrower than the page", jbig2_image(600, 16, data),
       "JBIG2 dims disagree with dict"},
      {"page claiming 60000 pixels a side", huge_page, "JBIG2 parse failed"},
      // Read as the header of a segment whose data never arrives: no page comes out.
      {"garbage", jbig2_image(637, 16, std::string(64, '\xEE')), "JBIG2 decode failed"},
      {"2^20 pixels a side", jbig2_image(1 << 20, 1 << 20, data), "raster too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_for_scrub(doc, c.image, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Jbig2StepTest, AHalftoneRegionTakesItsPatternsFromTheGlobals) {
  const std::string globals = jbig2_two_patterns(1);
  const std::string page = jbig2_page_info(2, 8, 8) + jbig2_halftone(3, 1);
  // Black 4 x 4 blocks at the top left and the bottom right, 0 for black.
  const std::string expect = std::string(4, '\x0F') + std::string(4, '\xF0');

  Document doc;
  Dictionary plain;
  plain.set("Length", Object(static_cast<int64_t>(globals.size())));
  doc.objects[ObjectId{10, 0}] = Object(Stream{plain, globals});
  const std::string packed = flate_encode(globals);
  Dictionary flated;
  flated.set("Filter", Object(Name{"FlateDecode"}));
  flated.set("Length", Object(static_cast<int64_t>(packed.size())));
  doc.objects[ObjectId{11, 0}] = Object(Stream{flated, packed});

  for (uint32_t object : {10u, 11u}) {
    SCOPED_TRACE(object == 10 ? "plain globals" : "Flate-encoded globals");
    Stream image = jbig2_image(8, 8, page);
    refer_to_globals(image, object);
    auto r = decode_for_scrub(doc, image, false);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->samples, expect);
  }

  // Globals that are missing leave the halftone's patterns unknown: a failure, not a blank page.
  Stream orphan = jbig2_image(8, 8, page);
  refer_to_globals(orphan, 99);
  auto r = decode_for_scrub(doc, orphan, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error() == "JBIG2 parse failed" || r.error() == "JBIG2 decode failed") << r.error();
}

}  // namespace
}  // namespace velmora::pdf::images::codec
