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
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf::images::codec {
namespace {

using velmora::testkit::fax::FaxSource;
using velmora::testkit::fax::tiff_fax_strip;

void jbig2_put_be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void jbig2_put_be16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

// One segment: header (number, type, referred-to segments, page, length) and data.
std::string jbig2_segment(uint32_t number, uint8_t type, std::vector<uint8_t> refers, uint8_t page,
                          const std::string& data) {
  std::string s;
  jbig2_put_be32(s, number);
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(refers.size() << 5));
  for (uint8_t r : refers) s.push_back(static_cast<char>(r));
  s.push_back(static_cast<char>(page));
  jbig2_put_be32(s, static_cast<uint32_t>(data.size()));
  return s + data;
}

std::string jbig2_page_info(uint32_t number, uint32_t width, uint32_t height) {
  std::string d;
  jbig2_put_be32(d, width);
  jbig2_put_be32(d, height);
  jbig2_put_be32(d, 0);
  jbig2_put_be32(d, 0);
  d.push_back('\0');     // flags: default pixel 0, OR
  jbig2_put_be16(d, 0);  // not striped
  return jbig2_segment(number, 48, {}, 1, d);
}

std::string jbig2_region_info(uint32_t width, uint32_t height) {
  std::string d;
  jbig2_put_be32(d, width);
  jbig2_put_be32(d, height);
  jbig2_put_be32(d, 0);
  jbig2_put_be32(d, 0);
  d.push_back('\0');  // OR
  return d;
}

// An immediate lossless generic region over the whole page, MMR-coded.
std::string jbig2_mmr_region(uint32_t number, const FaxSource& src) {
  const std::string mmr = tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 39, {}, 1, jbig2_region_info(src.width, src.height) + "\x01" + mmr);
}

// A pattern dictionary of two 4 x 4 patterns, white and black, MMR-coded.
std::string jbig2_two_patterns(uint32_t number) {
  FaxSource collective{8, 4, std::string(4, '\x0F')};
  std::string d = "\x01";  // HDMMR
  d.push_back(4);          // HDPW
  d.push_back(4);          // HDPH
  jbig2_put_be32(d, 1);    // GRAYMAX
  d += tiff_fax_strip(collective, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 16, {}, 0, d);
}

// An immediate halftone region of 8 x 8 pixels: a 2 x 2 grid of the patterns of segment
// `patterns`, black at the top left and the bottom right.
std::string jbig2_halftone(uint32_t number, uint8_t patterns) {
  std::string d = jbig2_region_info(8, 8);
  d.push_back('\x01');         // HMMR, OR, default pixel 0
  jbig2_put_be32(d, 2);        // HGW
  jbig2_put_be32(d, 2);        // HGH
  jbig2_put_be32(d, 0);        // HGX
  jbig2_put_be32(d, 0);        // HGY
  jbig2_put_be16(d, 4 * 256);  // HRX: one pattern width a grid column
  jbig2_put_be16(d, 0);        // HRY
  FaxSource plane{2, 2, std::string("\x80\x40", 2)};
  d += tiff_fax_strip(plane, COMPRESSION_CCITTFAX4, 0);
  return jbig2_segment(number, 22, {patterns}, 1, d);
}

Stream jbig2_image(int64_t width, int64_t height, std::string data) {
  Dictionary d;
  d.set("Type", Object(Name{"XObject"}));
  d.set("Subtype", Object(Name{"Image"}));
  d.set("Width", Object(width));
  d.set("Height", Object(height));
  d.set("ColorSpace", Object(Name{"DeviceGray"}));
  d.set("BitsPerComponent", Object(int64_t{1}));
  d.set("Filter", Object(Name{"JBIG2Decode"}));
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

void refer_to_globals(Stream& image, uint32_t object) {
  Dictionary parms;
  parms.set("JBIG2Globals", Object(ObjectId{object, 0}));
  image.dict.set("DecodeParms", Object(std::move(parms)));
}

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
