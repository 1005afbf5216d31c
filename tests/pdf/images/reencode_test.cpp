// Re-encoding of scrubbed images: the dictionaries of the three raster kinds, the zlib stream,
// the opaque soft mask, and what a scrubbed image must not carry over from its source: the
// alternates and other references to the old samples, the bytes after the last row, and (for a
// new Gray or RGB dictionary) its stencil mask must not be lost. Saved files are checked with
// qpdf and pdftoppm.
#include "pdf/images/reencode.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/images/codec.h"
#include "pdf/images/codec_fixtures.h"
#include "pdf/objmodel/filters.h"
#include "pdf/objmodel/writer.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::images::codecfix {
namespace {

// Returns the keys in the dictionary's own iteration order. Most callers compare the list
// unsorted, so the order in which the re-encoder sets its keys is checked too.
std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  return keys;
}

// Looks only at the bytes, not at the stream's dictionary, and passes default parameters, so data
// written with a predictor would come out different from the samples. A failed decode gives a
// marker text, which makes the comparison fail readably instead of dereferencing an empty result.
std::string inflate_all(const Stream& s) {
  auto out = decode_filter(FilterId::kFlate, s.data, DecodeParms{}, 1 << 26);
  return out ? *out : std::string("<inflate failed>");
}

// The sample count is not checked against the dimensions, which lets a test pass a raster holding
// more bytes than its rows need.
RasterImage raster_of(RasterKind kind, uint64_t w, uint64_t h, uint64_t comps, uint64_t bpc,
                      std::string samples) {
  RasterImage r;
  r.kind = kind;
  r.width = w;
  r.height = h;
  r.components = comps;
  r.bits_per_component = bpc;
  r.fill.assign(comps, 0);
  r.samples = std::move(samples);
  return r;
}

TEST(ImageReencodeTest, KeptDictionaryLosesOnlyItsFiltersAndTheRoutesToOldSamples) {
  Document doc;
  // The leading byte 1 selects the Sub filter for the row, and the six bytes after it are two RGB
  // pixels. Sub adds the byte three places back, so the decoded samples differ from the stored
  // ones and a skipped predictor would show.
  const std::string rows = std::string("\x01", 1) + distinct_samples(6);  // one PNG Sub row
  // References 9 to 12 name objects that the document does not hold, so decoding and re-encoding
  // must get by without resolving them. The colour key in Mask and the Decode array stay valid
  // here because a kept raster keeps its colour space and sample values.
  Stream source =
      image_of({{"Width", Object(int64_t{2})},
                {"Height", Object(int64_t{1})},
                {"ColorSpace", nm("DeviceRGB")},
                {"BitsPerComponent", Object(int64_t{8})},
                {"Filter", nm("FlateDecode")},
                {"DecodeParms", Object(entries({{"Predictor", Object(int64_t{15})},
                                                {"Colors", Object(int64_t{3})},
                                                {"Columns", Object(int64_t{2})}}))},
                {"Alternates", arr({Object(entries({{"Image", ref_to(9)}}))})},
                {"Thumb", ref_to(10)},
                {"OPI", Object(Dictionary{})},
                {"Metadata", ref_to(11)},
                {"Decode", arr({Object(0), Object(1), Object(0), Object(1), Object(0), Object(1)})},
                {"Mask", arr({Object(0), Object(5), Object(0), Object(5), Object(0), Object(5)})},
                {"SMask", ref_to(12)},
                {"Intent", nm("Perceptual")}},
               flate_encode(rows));
  auto raster = codec::decode_for_scrub(doc, source, false);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  const Stream out = codec::reencode_flate(doc, *raster, source.dict);
  std::vector<std::string> kept = keys_of(out.dict);
  // Sorting leaves this check about which keys survive. The one position that matters, Length at
  // the end, is checked below on a fresh unsorted list.
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"BitsPerComponent", "ColorSpace", "Decode", "Filter",
                                            "Height", "Intent", "Length", "Mask", "SMask",
                                            "Subtype", "Type", "Width"}));
  EXPECT_EQ(keys_of(out.dict).back(), "Length");
  EXPECT_TRUE(out.dict.get("Filter")->is_name("FlateDecode"));
  // Length has to be the size of the compressed data, not the number of samples.
  EXPECT_EQ(*out.dict.get("Length"), Object(static_cast<int64_t>(out.data.size())));
  // DecodeParms is gone from the new dictionary, so a reader will undo no predictor. The inflated
  // bytes must therefore already be the raster's samples.
  EXPECT_EQ(inflate_all(out), raster->samples);  // stored without the predictor

  // A chain of two filters must collapse to the single name FlateDecode; an array carried over
  // would make readers undo a hex layer that no longer exists. DecodeParms is removed because
  // these rows have no filter byte in front.
  Stream hex_flate = source;
  hex_flate.dict.set("Filter", arr({nm("ASCIIHexDecode"), nm("FlateDecode")}));
  hex_flate.dict.remove("DecodeParms");
  // Filters are undone in array order, so the hex layer is the outer one and is applied last here.
  hex_flate.data = hex_encode(flate_encode(distinct_samples(6)));
  auto hex_raster = codec::decode_for_scrub(doc, hex_flate, false);
  ASSERT_TRUE(hex_raster.has_value()) << hex_raster.error();
  const Stream hex_out = codec::reencode_flate(doc, *hex_raster, hex_flate.dict);
  EXPECT_TRUE(hex_out.dict.get("Filter")->is_name("FlateDecode"));
  EXPECT_EQ(inflate_all(hex_out), distinct_samples(6));
}

// Gray and RGB rasters get a dictionary built afresh. The source's DeviceCMYK, Decode and Intent
// belong to the old samples and must not come along: Decode [1 0], for one, would invert the new
// gray values.
TEST(ImageReencodeTest, NewDictionariesCarrySoftMaskStencilMaskAndInterpolateOnly) {
  Document doc;
  // Objects 7 and 8 look alike from the image dictionary, each being just a reference under Mask.
  // The re-encoder has to resolve it to tell a stencil stream, which it keeps, from a colour key
  // array, which it drops.
  doc.objects[ObjectId{7, 0}] = Object(Stream{entries({{"ImageMask", Object(true)}}), "\x80"});
  doc.objects[ObjectId{8, 0}] = arr({Object(0), Object(9)});
  struct MaskCase {
    std::string label;
    Object mask;  // null: none
    // A colour key lists ranges of the old component values, which mean nothing once the samples
    // are in another colour space. A stencil mask is independent of the samples and stays valid.
    bool carried;
  };
  const std::vector<MaskCase> cases = {
      {"stencil mask by reference", ref_to(7), true},
      {"colour key array", arr({Object(0), Object(9)}), false},
      {"colour key array by reference", ref_to(8), false},
      {"no mask", Object(), false},
  };
  for (const MaskCase& c : cases) {
    for (const RasterKind kind : {RasterKind::kGray, RasterKind::kRgb8}) {
      SCOPED_TRACE(c.label + (kind == RasterKind::kGray ? " gray" : " rgb"));
      Dictionary source = entries({{"Type", nm("XObject")},
                                   {"Subtype", nm("Image")},
                                   {"Width", Object(int64_t{2})},
                                   {"Height", Object(int64_t{1})},
                                   {"ColorSpace", nm("DeviceCMYK")},
                                   {"BitsPerComponent", Object(int64_t{8})},
                                   {"Filter", nm("DCTDecode")},
                                   {"Intent", nm("Perceptual")},
                                   {"Decode", arr({Object(1), Object(0)})},
                                   {"SMask", ref_to(12)},
                                   {"Interpolate", Object(true)},
                                   {"Alternates", arr({})}});
      // Without a mask the key is left out altogether instead of being set to null.
      if (!c.mask.is_null()) source.set("Mask", c.mask);
      const uint64_t comps = kind == RasterKind::kGray ? 1 : 3;
      const Stream out = codec::reencode_flate(
          doc, raster_of(kind, 2, 1, comps, 8, std::string(2 * comps, 'p')), source);
      // The list is compared in order: Mask, when carried, stands between SMask and Interpolate,
      // and Length closes the dictionary.
      std::vector<std::string> expected = {"Type",       "Subtype",          "Width", "Height",
                                           "ColorSpace", "BitsPerComponent", "SMask"};
      if (c.carried) expected.push_back("Mask");
      for (const char* k : {"Interpolate", "Filter", "Length"}) expected.push_back(k);
      EXPECT_EQ(keys_of(out.dict), expected);
      EXPECT_TRUE(out.dict.get("ColorSpace")
                      ->is_name(kind == RasterKind::kGray ? "DeviceGray" : "DeviceRGB"));
      // The soft mask reference is copied as it stands; object 12 does not exist in this document.
      EXPECT_EQ(*out.dict.get("SMask"), ref_to(12));
      if (c.carried) {
        ASSERT_NE(out.dict.get("Mask"), nullptr);
        EXPECT_EQ(*out.dict.get("Mask"), c.mask);
      }
    }
  }
}

// Bytes past the last row belong to no pixel, so no pixel fill can reach them. They would outlive
// a scrub if the writer compressed the whole buffer instead of stride times height.
TEST(ImageReencodeTest, OnlyTheImageRowsAreWrittenBack) {
  Document doc;
  // 1-bit gray 10 x 3: stride 2, six bytes of image, then bytes that were never image data.
  RasterImage r = raster_of(RasterKind::kGray, 10, 3, 1, 1, "abcdef" + std::string(4000, 'T'));
  const Stream out = codec::reencode_flate(doc, r, Dictionary{});
  EXPECT_EQ(inflate_all(out), "abcdef");
  // The source dictionary is empty, so the depth of 1 can only have come from the raster.
  EXPECT_EQ(*out.dict.get("BitsPerComponent"), Object(int64_t{1}));

  // Through the decoder: an unfiltered image with trailing bytes keeps them in the raster only.
  const Stream source = gray_image(4, 1, "wxyz" + std::string(900, 'T'));
  auto raster = codec::decode_for_scrub(doc, source, false);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  // The decoder hands on all 4 + 900 bytes, so the cut down to the image rows has to happen in the
  // re-encoder.
  EXPECT_EQ(raster->samples.size(), 904u);
  EXPECT_EQ(inflate_all(codec::reencode_flate(doc, *raster, source.dict)), "wxyz");
}

TEST(ImageReencodeTest, CompressionIsAZlibStreamAndTheFillVariantMatchesIt) {
  const std::string gray = distinct_samples(10000);
  const std::string z = codec::flate_compress(gray);
  ASSERT_GE(z.size(), 2u);
  // 0x78 0x9C is the zlib header for a 32 KiB window at the default level; read as one number,
  // 30876, it is a multiple of 31, as the format demands.
  EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x9C);
  EXPECT_EQ(inflate_all(Stream{Dictionary{}, z}), gray);
  // The lengths take in empty input, a single byte, both sides of 2^16 and a run several times
  // that long.
  for (const uint64_t n :
       {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536}, uint64_t{300000}}) {
    for (const unsigned char byte : {0x00, 0xFF}) {
      // The compressed bytes are compared, not just what they inflate to, so a change of
      // compression settings has to be made in both functions.
      EXPECT_EQ(codec::flate_compress_fill(byte, n),
                codec::flate_compress(std::string(n, static_cast<char>(byte))))
          << n << " of " << int{byte};
    }
  }
}

TEST(ImageReencodeTest, OpaqueSoftMaskTakesTheMaskSizeOrNothing) {
  Document doc;
  // The height sits behind a reference, so the function must resolve dimensions through the
  // document: 300 x 200 gives the 60000 bytes expected below.
  doc.objects[ObjectId{5, 0}] = Object(int64_t{200});
  auto mask = codec::opaque_smask_like(doc, entries({{"Width", Object(int64_t{300})},
                                                     {"Height", ref_to(5)},
                                                     {"Filter", nm("JPXDecode")}}));
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(keys_of(mask->dict),
            (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "ColorSpace",
                                      "BitsPerComponent", "Filter", "Length"}));
  EXPECT_EQ(inflate_all(*mask), std::string(60000, '\xff'));
  // A real number is accepted as a width. Only acceptance is checked here, not which whole number
  // 30.9 becomes.
  EXPECT_TRUE(
      codec::opaque_smask_like(doc, entries({{"Width", num(30.9)}, {"Height", Object(int64_t{2})}}))
          .has_value());

  // Each entry spoils the size in its own way: a missing height, abbreviated keys, a zero width, a
  // width of 2^20 + 1, a string in place of a number, and an excessive area.
  const std::vector<Dictionary> refused = {
      entries({{"Width", Object(int64_t{300})}}),
      entries({{"W", Object(int64_t{3})}, {"H", Object(int64_t{3})}}),  // full keys only
      entries({{"Width", Object(int64_t{0})}, {"Height", Object(int64_t{2})}}),
      entries({{"Width", Object(int64_t{1048577})}, {"Height", Object(int64_t{1})}}),
      entries({{"Width", str("3")}, {"Height", Object(int64_t{3})}}),
      // 2^40 pixels: refused by its area before anything is made.
      entries({{"Width", Object(int64_t{1048576})}, {"Height", Object(int64_t{1048576})}}),
  };
  for (const Dictionary& d : refused) EXPECT_FALSE(codec::opaque_smask_like(doc, d).has_value());
}

// --- Saved files -----------------------------------------------------------------------------

// A one-page document of 100 x 100 points drawing image 4 over the whole page.
Document page_with_image(Stream image) {
  Document doc;
  doc.trailer.set("Root", ref_to(1));
  doc.objects[ObjectId{1, 0}] = Object(entries({{"Type", nm("Catalog")}, {"Pages", ref_to(2)}}));
  doc.objects[ObjectId{2, 0}] = Object(
      entries({{"Type", nm("Pages")}, {"Kids", arr({ref_to(3)})}, {"Count", Object(int64_t{1})}}));
  doc.objects[ObjectId{3, 0}] = Object(
      entries({{"Type", nm("Page")},
               {"Parent", ref_to(2)},
               {"MediaBox", arr({Object(0), Object(0), Object(100), Object(100)})},
               {"Resources", Object(entries({{"XObject", Object(entries({{"Im0", ref_to(4)}}))}}))},
               {"Contents", ref_to(5)}}));
  // The matrix stretches the unit square over the whole page, so at 72 dpi one page point is one
  // rendered pixel. Objects 1 to 5 are taken by this skeleton; tests add their masks and
  // alternates from 6 upwards.
  const std::string ops = "q 100 0 0 100 0 0 cm /Im0 Do Q";
  doc.objects[ObjectId{4, 0}] = Object(std::move(image));
  doc.objects[ObjectId{5, 0}] =
      Object(Stream{entries({{"Length", Object(static_cast<int64_t>(ops.size()))}}), ops});
  return doc;
}

// ASSERT macros need a function returning void, so a failed write is reported with EXPECT and
// gives an empty path, which the tools run later cannot open.
std::string saved_file(const Document& doc) {
  auto written = write_document(doc);
  EXPECT_TRUE(written.has_value());
  return written ? testkit::write_temp_file(written->bytes).string() : std::string();
}

TEST(ImageReencodeTest, SavedScrubbedImageHoldsNoAlternateAndNoTrailingSamples) {
  // The two markers are readable text, so a leak can be found by searching the dumped file and
  // traced to where it came from.
  constexpr std::string_view kAlternate = "ALTERNATE-UNSCRUBBED-SAMPLES";
  constexpr std::string_view kTrailing = "TRAILING-UNEXAMINED-BYTES";
  std::string alternate;
  while (alternate.size() < 400) alternate += kAlternate;
  std::string trailing;
  while (trailing.size() < 600) trailing += kTrailing;
  // 20 x 20 gray, unfiltered, with bytes after its last row and an alternate image.
  Stream image = gray_image(20, 20, distinct_samples(400) + trailing);
  image.dict.set(
      "Alternates",
      arr({Object(entries({{"Image", ref_to(6)}, {"DefaultForPrinting", Object(true)}}))}));
  Document doc = page_with_image(std::move(image));
  // Nothing deletes object 6 afterwards. It stays out of the saved file only because the
  // re-encoded image no longer refers to it, so the search below also covers the writer dropping
  // unreachable objects.
  doc.objects[ObjectId{6, 0}] = Object(gray_image(20, 20, alternate));

  // This refers to the object inside the document that is replaced below. The new stream is
  // complete before the assignment overwrites the old one, but source must not be used after that.
  const Stream& source = *doc.objects.at(ObjectId{4, 0}).as_stream();
  auto raster = codec::decode_for_scrub(doc, source, false);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  raster->fill_region(0, 0, 20, 10);  // the top half
  doc.objects[ObjectId{4, 0}] = Object(codec::reencode_flate(doc, *raster, source.dict));

  const std::string file = saved_file(doc);
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  // The dump expands the compressed streams. Searching the saved file directly would miss a marker
  // sitting inside Flate data.
  const testkit::ToolRun qdf = testkit::qdf_dump(file);
  ASSERT_TRUE(qdf.ok());
  EXPECT_EQ(qdf.output.find(kAlternate), std::string::npos);
  EXPECT_EQ(qdf.output.find(kTrailing), std::string::npos);
  // Bytes 300 to 339 are rows 15 and 16, below the filled rows 0 to 9. Finding them shows that the
  // dump really exposes samples, so the two searches above cannot pass just because everything is
  // still compressed.
  EXPECT_NE(qdf.output.find(distinct_samples(400).substr(300, 40)),
            std::string::npos);  // kept rows

  const auto page = testkit::render_pdftoppm(file, "-r 72 -gray");
  ASSERT_TRUE(page.has_value());
  // Each image row covers 5 rendered pixels, so the fill spans y 0 to 49. The probes lie near both
  // its ends and in its middle, while y 75 falls in kept row 15.
  for (const int y : {2, 25, 48}) EXPECT_EQ(page->at(50, y), 0) << y;  // the scrubbed top half
  EXPECT_NE(page->at(50, 75), 0);
}

TEST(ImageReencodeTest, SavedRgbReencodeStillDrawsThroughItsStencilMask) {
  // A 2 x 1 red image whose stencil mask paints the left pixel and masks out the right one: the
  // raster is what a JPEG decode gives (RGB), so the re-encoder writes a new dictionary.
  Stream source = image_of({{"Width", Object(int64_t{2})},
                            {"Height", Object(int64_t{1})},
                            {"ColorSpace", nm("DeviceRGB")},
                            {"BitsPerComponent", Object(int64_t{8})},
                            {"Filter", nm("DCTDecode")},
                            {"Mask", ref_to(7)}},
                           "not decoded here");
  // The empty stream only holds the place of object 4 until the re-encoded image is stored there.
  Document doc = page_with_image(Stream{});
  // 0x40 is 01 in its top two bits: the left pixel's 0 paints and the right pixel's 1 masks out.
  doc.objects[ObjectId{7, 0}] = Object(image_of({{"Width", Object(int64_t{2})},
                                                 {"Height", Object(int64_t{1})},
                                                 {"ImageMask", Object(true)},
                                                 {"BitsPerComponent", Object(int64_t{1})}},
                                                "\x40"));
  // The length of 6 is needed because the literal contains zero bytes; without it the string would
  // end after the first 0xff.
  const RasterImage red =
      raster_of(RasterKind::kRgb8, 2, 1, 3, 8, std::string("\xff\0\0\xff\0\0", 6));
  doc.objects[ObjectId{4, 0}] = Object(codec::reencode_flate(doc, red, source.dict));

  const std::string file = saved_file(doc);
  std::string check;
  EXPECT_EQ(testkit::qpdf_check(file, &check), 0) << check;
  const auto page = testkit::render_pdftoppm(file, "-r 72");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->channels, 3);
  EXPECT_EQ(page->at(25, 50, 0), 255);  // painted: red
  // Red and white both have 255 in the first channel, so only the green channel tells a painted
  // pixel from the bare page.
  EXPECT_EQ(page->at(25, 50, 1), 0);
  EXPECT_EQ(page->at(75, 50, 0), 255);  // masked out: the white page
  EXPECT_EQ(page->at(75, 50, 1), 255);
}

}  // namespace
}  // namespace velmora::pdf::images::codecfix
