// The fax decoder against libtiff's encoder: bilevel images encoded as Group 4, Group 3 one- and
// two-dimensional with EOLs (byte-aligned or not) and as byte-aligned Modified Huffman rows decode
// to the source bitmap; hand-made bit strings for the parameters libtiff does not write; broken,
// truncated and garbage data answer an error or the rows before the damage, within the limits.
#include "pdf/images/ccitt.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pdf/images/codec.h"
#include "pdf/images/fax_fixtures.h"
#include "pdf/images/raster.h"
#include "pdf/images/reencode.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/filters.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::pdf::images::ccitt {
namespace {

using velmora::testkit::fax::bit_string;
using velmora::testkit::fax::FaxSource;
using velmora::testkit::fax::tiff_fax_strip;

std::string inverted_fax_bits(std::string bits) {
  for (char& c : bits) c = static_cast<char>(~static_cast<uint8_t>(c));
  return bits;
}

struct TiffFaxCase {
  const char* name;
  uint16_t compression;
  uint32_t group3_options;
  uint32_t width;
  uint32_t height;
  FaxParams params;  // columns and rows are set from the case
};

FaxParams fax_params(int64_t k, bool eol, bool align, bool eob = true) {
  FaxParams p;
  p.k = k;
  p.end_of_line = eol;
  p.encoded_byte_align = align;
  p.end_of_block = eob;
  return p;
}

TEST(FaxDecoderTest, DecodesWhatLibtiffEncodes) {
  const TiffFaxCase cases[] = {
      {"group 4", COMPRESSION_CCITTFAX4, 0, 2600, 48, fax_params(-1, false, false)},
      {"group 4, fax width", COMPRESSION_CCITTFAX4, 0, 1728, 30, fax_params(-1, false, false)},
      {"group 3 1-D with EOLs", COMPRESSION_CCITTFAX3, 0, 2600, 40, fax_params(0, true, false)},
      {"group 3 2-D with EOLs", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 2600, 40,
       fax_params(4, true, false)},
      {"group 3 1-D, EOLs on byte boundaries", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 333, 40,
       fax_params(0, true, true)},
      {"group 3 2-D, EOLs on byte boundaries", COMPRESSION_CCITTFAX3,
       GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 333, 40, fax_params(2, true, true)},
      {"byte-aligned rows without EOLs or end mark, /Rows given", COMPRESSION_CCITTRLE, 0, 333, 40,
       fax_params(0, false, true, false)},
      // Blank rows of a 300 dpi page start with an extended make-up code (seven zeros and a 1),
      // which after a row's padding reads like an EOL.
      {"byte-aligned rows of 2480 pixels, blank ones among them", COMPRESSION_CCITTRLE, 0, 2480, 40,
       fax_params(0, false, true, false)},
      {"EOLs on byte boundaries at 2480 pixels", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 2480,
       40, fax_params(0, false, true)},
  };
  for (const TiffFaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FaxSource src = FaxSource::scan_like(c.width, c.height);
    const std::string strip = tiff_fax_strip(src, c.compression, c.group3_options);
    ASSERT_FALSE(strip.empty());
    FaxParams p = c.params;
    p.columns = c.width;
    p.rows = c.height;
    for (bool black_is_1 : {true, false}) {
      SCOPED_TRACE(black_is_1 ? "BlackIs1 true" : "BlackIs1 false");
      p.black_is_1 = black_is_1;
      auto out = decode_fax(strip, p);
      ASSERT_TRUE(out.has_value()) << out.error().message;
      EXPECT_EQ(out->rows, c.height) << out->trouble;
      EXPECT_NE(out->end, FaxEnd::kBroken) << out->trouble;
      EXPECT_EQ(out->damaged_rows, 0u);
      // The source has libtiff's min-is-white bits: 1 for black.
      EXPECT_TRUE(out->bits == (black_is_1 ? src.bits : inverted_fax_bits(src.bits)));
    }
  }
}

TEST(FaxDecoderTest, HandMadeRowsFollowTheParameters) {
  // Three white pixels then five black: white 3 is 1000, black 5 is 0011.
  const std::string mh = bit_string("10000011");
  FaxParams p = fax_params(0, false, false);
  p.columns = 8;
  auto white_is_1 = decode_fax(mh, p);
  ASSERT_TRUE(white_is_1.has_value());
  EXPECT_EQ(white_is_1->bits, "\xE0");
  EXPECT_EQ(white_is_1->end, FaxEnd::kDataExhausted);
  p.black_is_1 = true;
  EXPECT_EQ(decode_fax(mh, p)->bits, "\x1F");

  // Group 4: row 0 is horizontal mode (white 2, black 3) and V0; row 1 repeats it by three V0.
  const std::string row0 =
      "001"
      "0111"
      "10"
      "1";
  const std::string row1 = "111";
  const std::string eofb =
      "000000000001"
      "000000000001";
  FaxParams g4 = fax_params(-1, false, false);
  g4.columns = 8;
  auto packed = decode_fax(bit_string(row0 + row1 + eofb), g4);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->bits, "\xC7\xC7");
  EXPECT_EQ(packed->end, FaxEnd::kEndOfBlock);

  // The same rows each starting on a byte boundary decode only with EncodedByteAlign.
  const std::string aligned = bit_string(
      "0010111101000000"
      "11100000" +
      eofb);
  g4.encoded_byte_align = true;
  auto with_align = decode_fax(aligned, g4);
  ASSERT_TRUE(with_align.has_value());
  EXPECT_EQ(with_align->bits, "\xC7\xC7");
  EXPECT_EQ(with_align->end, FaxEnd::kEndOfBlock);
  // The end mark written straight after the last row's bits, not on a boundary.
  auto unaligned_end = decode_fax(bit_string("0010111101000000"
                                             "111" +
                                             eofb),
                                  g4);
  ASSERT_TRUE(unaligned_end.has_value());
  EXPECT_EQ(unaligned_end->bits, "\xC7\xC7");
  EXPECT_EQ(unaligned_end->end, FaxEnd::kEndOfBlock);
  g4.encoded_byte_align = false;
  auto without = decode_fax(aligned, g4);
  EXPECT_TRUE(!without.has_value() || without->end == FaxEnd::kBroken ||
              without->bits != "\xC7\xC7");

  // Without an end mark, /Rows ends the image; with EndOfBlock true /Rows is not read.
  FaxParams rows = fax_params(-1, false, false, false);
  rows.columns = 8;
  rows.rows = 2;
  auto two = decode_fax(bit_string("11111111"), rows);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->rows, 2u);
  EXPECT_EQ(two->end, FaxEnd::kRowCount);
  rows.end_of_block = true;
  EXPECT_EQ(decode_fax(bit_string("11111111"), rows)->rows, 8u);
}

TEST(FaxDecoderTest, DamagedRowsAreToleratedOnlyAsFarAsAllowed) {
  // Group 3 1-D with EOLs: 8 pixels a row, the middle row holds a code no table has.
  const std::string eol = "000000000001";
  const std::string good = "10000011";         // white 3, black 5
  const std::string bad = "0000000011111111";  // 8 zeros then ones: no run code
  const std::string data = bit_string(eol + good + eol + bad + eol + good + eol + eol + eol);
  FaxParams p = fax_params(0, true, false);
  p.columns = 8;
  p.damaged_rows_before_error = 1;
  auto tolerated = decode_fax(data, p);
  ASSERT_TRUE(tolerated.has_value());
  EXPECT_EQ(tolerated->rows, 3u);
  EXPECT_EQ(tolerated->damaged_rows, 1u);
  EXPECT_EQ(tolerated->bits, std::string("\xE0\xFF\xE0"));
  EXPECT_EQ(tolerated->end, FaxEnd::kEndOfBlock);

  p.damaged_rows_before_error = 0;
  auto refused = decode_fax(data, p);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->rows, 1u);
  EXPECT_EQ(refused->end, FaxEnd::kBroken);
  EXPECT_FALSE(refused->trouble.empty());

  // Damage in the first row leaves nothing to give: an error of its own kind.
  auto first = decode_fax(bit_string(eol + bad + eol + good), p);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, FaxErrorKind::kDamaged);
}

TEST(FaxDecoderTest, BrokenAndHostileDataStaysBounded) {
  const FaxSource src = FaxSource::scan_like(640, 64);
  const std::string strip = tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0);
  FaxParams p = fax_params(-1, false, false);
  p.columns = 640;

  // Cut in the middle: the rows before the cut, flagged as broken.
  auto half = decode_fax(std::string_view(strip).substr(0, strip.size() / 2), p);
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->end, FaxEnd::kBroken);
  EXPECT_GT(half->rows, 0u);
  EXPECT_LT(half->rows, 64u);
  EXPECT_EQ(half->bits, inverted_fax_bits(src.bits).substr(0, half->bits.size()));

  // One byte, or bytes no code starts with, give no row: corrupt.
  for (const std::string& junk :
       {strip.substr(0, 1), std::string(64, '\x01'), bit_string("0000001111")}) {
    auto out = decode_fax(junk, p);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, FaxErrorKind::kCorrupt);
  }

  // One bit can stand for a white row: the caller's cap holds however much data follows.
  auto capped = decode_fax(std::string(1 << 16, '\xFF'), p, 100);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->rows, 100u);
  EXPECT_EQ(capped->end, FaxEnd::kRowCount);
  EXPECT_EQ(capped->bits.size(), 100u * 80u);

  // Pseudo-random bytes in every mode: an answer, never more rows than allowed.
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string junk(1 + round * 7, '\0');
    for (char& ch : junk) {
      seed = seed * 1103515245u + 12345u;
      ch = static_cast<char>(seed >> 24);
    }
    FaxParams q = fax_params(round % 3 - 1, round % 5 == 0, round % 7 == 0, round % 2 == 0);
    q.columns = 1 + static_cast<uint32_t>(round * 13 % 3000);
    q.rows = 5;
    q.damaged_rows_before_error = static_cast<uint32_t>(round % 4);
    auto out = decode_fax(junk, q, 50);
    if (out) {
      EXPECT_LE(out->rows, 50u);
      EXPECT_EQ(out->bits.size(), size_t{out->rows} * out->stride());
    } else {
      EXPECT_FALSE(out.error().message.empty());
    }
  }

  FaxParams wide = p;
  wide.columns = kMaxFaxColumns + 1;
  EXPECT_EQ(decode_fax(strip, wide).error().kind, FaxErrorKind::kBadParams);
  wide.columns = 0;
  EXPECT_EQ(decode_fax(strip, wide).error().kind, FaxErrorKind::kBadParams);
  EXPECT_EQ(decode_fax(strip, p, kMaxFaxRows + 1).error().kind, FaxErrorKind::kBadParams);
}

}  // namespace
}  // namespace velmora::pdf::images::ccitt

namespace velmora::pdf::images::codec {
namespace {

using velmora::testkit::fax::bit_string;
using velmora::testkit::fax::FaxSource;
using velmora::testkit::fax::tiff_fax_strip;

Object ccitt_name(std::string_view n) { return Object(Name{std::string(n)}); }

Dictionary ccitt_parms(std::initializer_list<std::pair<std::string, Object>> items) {
  Dictionary d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}

// A CCITT image; `parms` empty means no /DecodeParms at all.
Stream ccitt_image(int64_t width, int64_t height, std::string data, const Dictionary& parms,
                   bool mask = false) {
  Dictionary d;
  d.set("Type", ccitt_name("XObject"));
  d.set("Subtype", ccitt_name("Image"));
  d.set("Width", Object(width));
  d.set("Height", Object(height));
  if (mask) {
    d.set("ImageMask", Object(true));
  } else {
    d.set("ColorSpace", ccitt_name("DeviceGray"));
    d.set("BitsPerComponent", Object(int64_t{1}));
  }
  d.set("Filter", ccitt_name("CCITTFaxDecode"));
  if (!parms.empty()) d.set("DecodeParms", Object(parms));
  d.set("Length", Object(static_cast<int64_t>(data.size())));
  return Stream{std::move(d), std::move(data)};
}

std::string ccitt_inverted(std::string bits) {
  for (char& c : bits) c = static_cast<char>(~static_cast<uint8_t>(c));
  return bits;
}

TEST(CcittStepTest, ReadsEveryParameterOfTheFilter) {
  const FaxSource fax = FaxSource::scan_like(1728, 10);
  const FaxSource a4 = FaxSource::scan_like(2480, 12);
  const FaxSource small = FaxSource::scan_like(640, 16);
  const std::string g4 = tiff_fax_strip(small, COMPRESSION_CCITTFAX4, 0);
  const Object k_g4(int64_t{-1});
  const Object cols(int64_t{640});
  struct Case {
    const char* name;
    Stream image;
    const std::string* expect;  // the raster's samples; nullptr when `error` is the answer
    const char* error;
  };
  // The sources hold 1 for black; the raster 0 for what shows black.
  const std::string fax_shown = ccitt_inverted(fax.bits);
  const std::string a4_shown = ccitt_inverted(a4.bits);
  const std::string small_shown = ccitt_inverted(small.bits);
  Stream flate_first = ccitt_image(640, 16, flate_encode(g4), {});
  flate_first.dict.set("Filter",
                       Object(Array{ccitt_name("FlateDecode"), ccitt_name("CCITTFaxDecode")}));
  flate_first.dict.set(
      "DecodeParms",
      Object(Array{Object(), Object(ccitt_parms({{"K", k_g4}, {"Columns", cols}}))}));
  Stream decode_inverted = ccitt_image(640, 16, g4, ccitt_parms({{"K", k_g4}, {"Columns", cols}}));
  decode_inverted.dict.set("Decode", Object(Array{Object(int64_t{1}), Object(int64_t{0})}));
  const Case cases[] = {
      {"no parameters: Group 3 1-D at 1728 columns",
       ccitt_image(1728, 10, tiff_fax_strip(fax, COMPRESSION_CCITTFAX3, 0), {}), &fax_shown,
       nullptr},
      {"no parameters at another width", ccitt_image(2480, 12, "", {}), nullptr,
       "CCITT Columns disagree with dict width"},
      {"Group 4 at 2480 columns",
       ccitt_image(2480, 12, tiff_fax_strip(a4, COMPRESSION_CCITTFAX4, 0),
                   ccitt_parms({{"K", k_g4}, {"Columns", Object(int64_t{2480})}})),
       &a4_shown, nullptr},
      {"Group 3 2-D (K 4) with EOLs",
       ccitt_image(
           640, 16, tiff_fax_strip(small, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING),
           ccitt_parms(
               {{"K", Object(int64_t{4})}, {"Columns", cols}, {"EndOfLine", Object(true)}})),
       &small_shown, nullptr},
      {"Group 3 2-D, EncodedByteAlign",
       ccitt_image(
           640, 16,
           tiff_fax_strip(small, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS),
           ccitt_parms(
               {{"K", Object(2.9f)}, {"Columns", cols}, {"EncodedByteAlign", Object(true)}})),
       &small_shown, nullptr},
      {"byte-aligned rows, no end mark, /Rows",
       ccitt_image(640, 16, tiff_fax_strip(small, COMPRESSION_CCITTRLE, 0),
                   ccitt_parms({{"Columns", cols},
                                {"EncodedByteAlign", Object(true)},
                                {"EndOfBlock", Object(false)},
                                {"Rows", Object(int64_t{16})}})),
       &small_shown, nullptr},
      {"BlackIs1",
       ccitt_image(640, 16, g4,
                   ccitt_parms({{"K", k_g4}, {"Columns", cols}, {"BlackIs1", Object(true)}})),
       &small.bits, nullptr},
      {"/Decode [1 0]", decode_inverted, &small.bits, nullptr},
      {"parameters at the codec's place behind Flate", flate_first, &small_shown, nullptr},
      {"70000 columns",
       ccitt_image(70000, 4, "", ccitt_parms({{"Columns", Object(int64_t{70000})}})), nullptr,
       "CCITT dims exceed MAX_CCITT_DIM"},
      {"no row decodes",
       ccitt_image(640, 16, std::string(8, '\x01'), ccitt_parms({{"K", k_g4}, {"Columns", cols}})),
       nullptr, "CCITT decode failed"},
  };
  Document doc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_for_scrub(doc, c.image, false);
    if (c.expect == nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, RasterKind::kGray);
    EXPECT_EQ(r->components, 1u);
    EXPECT_EQ(r->bits_per_component, 1u);
    EXPECT_EQ(r->fill, std::vector<uint16_t>{0});
    EXPECT_TRUE(r->samples == *c.expect);
    EXPECT_EQ(decode_for_scrub(doc, c.image, true)->fill, std::vector<uint16_t>{1});
  }
}

TEST(CcittStepTest, RowsAfterTheEndMarkAreWhiteAndLostRowsUntouched) {
  // Ten white rows of Group 4 (one V0 each), then the end mark or a code no row has; with
  // BlackIs1 a white row is 0x00, so the two endings differ.
  const Dictionary parms = ccitt_parms(
      {{"K", Object(int64_t{-1})}, {"Columns", Object(int64_t{8})}, {"BlackIs1", Object(true)}});
  const std::string white_rows = "1111111111";
  Document doc;
  auto ended = decode_for_scrub(
      doc, ccitt_image(8, 20, bit_string(white_rows + "000000000001000000000001"), parms), false);
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(ended->samples, std::string(20, '\0'));
  auto broken = decode_for_scrub(
      doc, ccitt_image(8, 20, bit_string(white_rows + "0000001111"), parms), false);
  ASSERT_TRUE(broken.has_value()) << broken.error();
  EXPECT_EQ(broken->samples, std::string(10, '\0') + std::string(10, '\xFF'));
}

TEST(CcittStepTest, AStencilMaskStaysAStencilWhoseFillLeavesPixelsUnpainted) {
  const FaxSource src = FaxSource::scan_like(640, 16);
  const Dictionary parms =
      ccitt_parms({{"K", Object(int64_t{-1})}, {"Columns", Object(int64_t{640})}});
  std::string g4 = tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0);
  Document doc;
  // Default /Decode: 0 paints, so the samples are the filter's (0 for black) and 1 leaves a
  // pixel unpainted; with /Decode [1 0] the samples stay the same and 0 is the unpainted value.
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "/Decode [1 0]" : "no /Decode");
    Stream mask = ccitt_image(640, 16, g4, parms, true);
    if (inverted) mask.dict.set("Decode", Object(Array{Object(int64_t{1}), Object(int64_t{0})}));
    for (bool white : {false, true}) {
      auto r = decode_for_scrub(doc, mask, white);
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->kind, RasterKind::kKeep);
      EXPECT_EQ(r->fill, std::vector<uint16_t>{static_cast<uint16_t>(inverted ? 0 : 1)});
      EXPECT_TRUE(r->samples == ccitt_inverted(src.bits));
    }
    // Rows the data never reached are unpainted too.
    Stream cut = mask;
    cut.data = g4.substr(0, g4.size() / 2);
    auto partial = decode_for_scrub(doc, cut, false);
    ASSERT_TRUE(partial.has_value()) << partial.error();
    EXPECT_EQ(static_cast<uint8_t>(partial->samples.back()), inverted ? 0x00 : 0xFF);
  }
}

TEST(CcittStepTest, AScrubbedStencilShowsThePageBeneathWhereItDoesNotPaint) {
  // A 64 x 16 stencil whose left half paints, drawn in black over a red page; columns 8 to 24
  // are scrubbed and the mask written back.
  FaxSource src{64, 16, ""};
  for (int row = 0; row < 16; ++row) src.bits += std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8);
  Stream mask = ccitt_image(
      64, 16, tiff_fax_strip(src, COMPRESSION_CCITTFAX4, 0),
      ccitt_parms({{"K", Object(int64_t{-1})}, {"Columns", Object(int64_t{64})}}), true);
  testkit::PdfBuilder b;
  b.add_page({0, 0, 64, 16});
  const ObjectId id = b.add_object(Object(mask));
  Dictionary xobjects;
  xobjects.set("Im1", Object(id));
  Dictionary resources;
  resources.set("XObject", Object(xobjects));
  b.page_dict().set("Resources", Object(resources));
  b.content("1 0 0 rg 0 0 64 16 re f 0 g q 64 0 0 16 0 0 cm /Im1 Do Q");

  Document& doc = b.document();
  auto raster = decode_for_scrub(doc, mask, false);
  ASSERT_TRUE(raster.has_value()) << raster.error();
  raster->fill_region(8, 0, 24, 16);
  doc.objects[id] = Object(reencode_flate(doc, *raster, mask.dict));
  const auto file = testkit::write_temp_file(b.build());
  EXPECT_EQ(testkit::qpdf_check(file), 0);
  const auto page = testkit::render_pdftoppm(file.string(), "-r 72");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->width, 64);
  auto rgb = [&](int x) {
    return std::vector<int>{page->at(x, 8, 0), page->at(x, 8, 1), page->at(x, 8, 2)};
  };
  EXPECT_EQ(rgb(3), (std::vector<int>{0, 0, 0}));     // painted, outside the scrub
  EXPECT_EQ(rgb(16), (std::vector<int>{255, 0, 0}));  // scrubbed: no ink left
  EXPECT_EQ(rgb(48), (std::vector<int>{255, 0, 0}));  // never painted: the page shows
}

}  // namespace
}  // namespace velmora::pdf::images::codec
