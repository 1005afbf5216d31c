// Image sample decoding: the chain rules, the size checks that run before anything is decoded,
// the transport filters (strict ASCIIHex, Flate with predictors, LZW, ASCII85) under the raster
// bound, the dictionary readers and deref.
#include "pdf/images/codec.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/images/codec_fixtures.h"
#include "pdf/objmodel/filters.h"

namespace velmora::pdf::images::codecfix {
namespace {

using codec::decode_for_scrub;
using codec::deref;
using codec::is_transport_filter;
using codec::parms_for;
using codec::transport_decode;

// One row of a decode table. The defaults describe the commonest success, an 8-bit
// single-component raster with fill 0, so a row names only what differs. When `error` is set, the
// fields after it are not read.
struct DecodeCase {
  std::string label;
  Stream image;
  std::string error;  // empty: the image decodes to `samples`
  // Compared whole with the raster's samples, so padding and surplus bytes that the decoder keeps
  // must be spelled out here.
  std::string samples = {};
  uint64_t components = 1;
  uint64_t bits = 8;
  std::vector<uint16_t> fill = {0};
};

// Works on its own copy of the stream, so one base image can serve several rows. Entries go in as
// given and /Length is not recomputed, which matters only if a caller also swaps the data.
Stream with_entries(Stream s, std::initializer_list<std::pair<std::string, Object>> items) {
  for (const auto& [k, v] : items) s.dict.set(k, v);
  return s;
}

// The chain rows pin where a filter may stand: ASCIIHex first, transport filters in front of at
// most one image codec, and parameters across several transport stages only when each entry is
// null. An empty dictionary is already refused there. An empty /Filter array still counts as
// present, so /F is not consulted; reading it would send the raw bytes to Flate and fail.
std::vector<DecodeCase> chain_and_transport_cases() {
  // Six different bytes, none of them 0 (1, 38, 75, 112, 149, 186), so a swapped row, a lost byte
  // or zero padding shows up in the comparison.
  const std::string six = distinct_samples(6);
  // PNG rows carry a filter-type byte in front, here 0 for None, so 3 columns make rows of 4
  // bytes. The explicit length 1 is needed because a string built from "\0" alone would be empty.
  const std::string png_rows =
      std::string("\0", 1) + six.substr(0, 3) + std::string("\0", 1) + six.substr(3, 3);
  // The bound is the raster size plus a slack. A 1 x 1 image is one byte, so 1000 bytes pass while
  // 2^20 + 2 do not; 2^21 + 8 hex digits give 2^20 + 4 bytes and fail the same way. A lone last
  // hex digit is padded with a zero: "414" is 0x41, 0x40, or "A@".
  return {
      {"unfiltered", gray_image(3, 2, six), "", six},
      {"short data is padded with black", gray_image(3, 2, "ab"), "", std::string("ab\0\0\0\0", 6)},
      {"extra bytes under the slack stay", gray_image(1, 1, std::string(1000, 'x')), "",
       std::string(1000, 'x')},
      {"extra bytes past the slack", gray_image(1, 1, std::string((1 << 20) + 2, 'x')),
       "image transport data exceeds raster bound"},
      {"flate", gray_image(3, 2, flate_encode(six), "FlateDecode"), "", six},
      {"flate abbreviated", gray_image(3, 2, flate_encode(six), "Fl"), "", six},
      {"flate bomb stops at the raster bound",
       gray_image(10, 10, flate_encode(std::string(10 << 20, '\0')), "FlateDecode"),
       "transport filter decode failed"},
      {"broken flate", gray_image(3, 2, "not zlib at all", "FlateDecode"),
       "transport filter decode failed"},
      {"flate with a PNG predictor, /Columns by reference",
       with_entries(gray_image(3, 2, flate_encode(png_rows), "FlateDecode"),
                    {{"DecodeParms", Object(entries({{"Predictor", Object(int64_t{15})},
                                                     {"Columns", ref_to(7)}}))}}),
       "", six},
      {"lzw", gray_image(3, 2, lzw_literal_encode(six), "LZWDecode"), "", six},
      {"abbreviated filter key",
       with_entries(gray_image(3, 2, flate_encode(six)), {{"F", nm("Fl")}}), "", six},
      {"full filter key wins over the abbreviation",
       with_entries(gray_image(3, 2, six), {{"Filter", arr({})}, {"F", nm("Fl")}}), "", six},
      {"ascii85", gray_image(3, 2, ascii85_encode(six), "A85"), "", six},
      {"ascii hex then flate",
       with_entries(gray_image(3, 2, hex_encode(flate_encode(six))),
                    {{"Filter", arr({nm("AHx"), nm("Fl")})}}),
       "", six},
      {"flate then lzw with null parameters",
       with_entries(
           gray_image(3, 2, flate_encode(lzw_literal_encode(six))),
           {{"Filter", arr({nm("Fl"), nm("LZW")})}, {"DecodeParms", arr({Object(), Object()})}}),
       "", six},
      {"flate then lzw with a parameter dictionary",
       with_entries(gray_image(3, 2, flate_encode(lzw_literal_encode(six))),
                    {{"Filter", arr({nm("Fl"), nm("LZW")})},
                     {"DecodeParms", arr({Object(Dictionary{}), Object()})}}),
       "multi-filter transport prefix with DecodeParms"},
      {"ascii hex after flate",
       with_entries(gray_image(3, 2, flate_encode(hex_encode(six))),
                    {{"Filter", arr({nm("Fl"), nm("AHx")})}}),
       "ASCIIHexDecode in mid-chain"},
      {"hex: white space, end mark, trailing garbage", gray_image(1, 1, "4 1>zz!!", "AHx"), "",
       "A"},
      {"hex: odd last digit", gray_image(2, 1, "414", "ASCIIHexDecode"), "", "A@"},
      {"hex: bad digit", gray_image(1, 1, "4G", "AHx"), "ASCIIHexDecode bad digit"},
      {"hex output past the bound", gray_image(1, 1, std::string((1 << 21) + 8, '4'), "AHx"),
       "image transport data exceeds raster bound"},
      {"run length", gray_image(1, 1, "\0x", "RunLengthDecode"),
       "terminal codec unsupported (JPX/RunLength/...)"},
      {"jpx", gray_image(1, 1, "x", "JPXDecode"), "terminal codec unsupported (JPX/RunLength/...)"},
      {"flate after a codec",
       with_entries(gray_image(1, 1, "x"), {{"Filter", arr({nm("DCTDecode"), nm("FlateDecode")})}}),
       "image codec in mid-chain"},
      {"two codecs",
       with_entries(gray_image(1, 1, "x"), {{"Filter", arr({nm("DCTDecode"), nm("JBIG2Decode")})}}),
       "multiple image codecs in chain"},
      {"filter not a name", with_entries(gray_image(1, 1, "x"), {{"Filter", Object(int64_t{5})}}),
       "filter entry unsupported"},
      {"filter array holding a number",
       with_entries(gray_image(1, 1, "x"), {{"Filter", arr({nm("Fl"), Object(int64_t{5})})}}),
       "filter array entry not a name"},
  };
}

// These rows vary the dictionary over mostly unfiltered data, so a refusal comes from the entries
// and not from a filter. Each side may be at most 2^20, and the raster as a whole has its own
// limit.
std::vector<DecodeCase> dictionary_cases() {
  // Leaves out /ColorSpace and /BitsPerComponent on purpose: a mask has to decode without them, as
  // one component of 1 bit. Eight pixels in one row then take exactly one byte.
  const auto stencil = [](std::string data) {
    return image_of({{"Width", Object(int64_t{8})},
                     {"Height", Object(int64_t{1})},
                     {"ImageMask", Object(true)}},
                    std::move(data));
  };
  // Width 12.7 must become 12: with 13, the 12 bytes of data would be padded and the samples would
  // differ. 32768 x 32769 is 2^30 + 2^15 bytes, only one row over 2^30. Three 4-bit gray samples
  // take 12 bits, rounded up to 2 bytes, so "ab" needs no padding.
  return {
      {"real width truncated",
       with_entries(gray_image(1, 1, std::string(12, 'q')), {{"Width", num(12.7)}}), "",
       std::string(12, 'q')},
      {"width 0", gray_image(0, 1, "x"), "width missing/out of range"},
      {"width 2^20 + 1", gray_image(1048577, 1, "x"), "width missing/out of range"},
      {"negative width", gray_image(-3, 1, "x"), "width missing/out of range"},
      {"width through a missing object",
       with_entries(gray_image(1, 1, "x"), {{"Width", ref_to(99)}}), "width missing/out of range"},
      {"width through a reference", with_entries(gray_image(1, 1, "xy"), {{"Width", ref_to(8)}}),
       "", "xy"},
      {"abbreviation when the full key is not a number",
       with_entries(gray_image(1, 1, "xyz"), {{"Width", str("3")}, {"W", Object(int64_t{3})}}), "",
       "xyz"},
      {"height missing", image_of({{"Width", Object(int64_t{1})}}, "x"),
       "height missing/out of range"},
      {"side of 2^20 squared is refused before decoding", gray_image(1048576, 1048576, "x"),
       "raster too large"},
      {"just past 2^30 bytes", gray_image(32768, 32769, "x"), "raster too large"},
      {"bits per component 3",
       with_entries(gray_image(1, 1, "x"), {{"BitsPerComponent", Object(int64_t{3})}}),
       "bits-per-component unsupported"},
      {"no bits per component",
       image_of(
           {{"Width", Object(int64_t{1})}, {"Height", Object(int64_t{1})}, {"ColorSpace", nm("G")}},
           "x"),
       "bits-per-component unsupported"},
      {"no colour space",
       image_of({{"Width", Object(int64_t{1})},
                 {"Height", Object(int64_t{1})},
                 {"BitsPerComponent", Object(int64_t{8})}},
                "x"),
       "colorspace missing"},
      {"rgb of 4 bits",
       with_entries(gray_image(1, 1, "x"),
                    {{"ColorSpace", nm("DeviceRGB")}, {"BitsPerComponent", Object(int64_t{4})}}),
       "sub-byte multi-component packing"},
      {"gray of 4 bits",
       with_entries(gray_image(3, 1, "ab"), {{"BitsPerComponent", Object(int64_t{4})}}),
       "",
       "ab",
       1,
       4,
       {0}},
      {"stencil without bits or colour space", stencil("\x0f"), "", "\x0f", 1, 1, {0}},
      {"stencil with /Decode [1 0]",
       with_entries(stencil("\x0f"), {{"Decode", arr({Object(1), Object(0)})}}),
       "",
       "\x0f",
       1,
       1,
       {1}},
      {"stencil abbreviated",
       with_entries(stencil("\x0f"), {{"ImageMask", Object(false)}, {"IM", Object(true)}}),
       "",
       "\x0f",
       1,
       1,
       {0}},
  };
}

// Shared runner for both tables. It returns void because the ASSERT macros return from the
// enclosing function; a failed one therefore also skips the remaining rows of that table.
void run_decode_cases(const std::vector<DecodeCase>& cases, bool white_fill) {
  Document doc;
  // Objects the tables point at: 7 is the predictor's /Columns, 8 a /Width. Object 99 must stay
  // undefined, since one row needs a reference that leads nowhere.
  doc.objects[ObjectId{7, 0}] = Object(int64_t{3});
  doc.objects[ObjectId{8, 0}] = Object(int64_t{2});
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = decode_for_scrub(doc, c.image, white_fill);
    if (!c.error.empty()) {
      // Guards the call to error() below, which is valid only when no value is held.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    // Holds for every row that succeeds, gray and stencil alike, so the kind is not a column of
    // the table.
    EXPECT_EQ(got->kind, RasterKind::kKeep);
    EXPECT_EQ(got->samples, c.samples);
    EXPECT_EQ(got->components, c.components);
    EXPECT_EQ(got->bits_per_component, c.bits);
    EXPECT_EQ(got->fill, c.fill);
  }
}

// The fill is asked for as black, which is what the default `fill` of {0} in the gray rows relies
// on.
TEST(ImageDecodeTest, ChainRulesAndTransportFilters) {
  run_decode_cases(chain_and_transport_cases(), false);
}

TEST(ImageDecodeTest, DictionaryEntriesAndSizeLimits) {
  run_decode_cases(dictionary_cases(), false);
}

TEST(ImageDecodeTest, StoredDataLargerThanTheBoundStillDecodesWithinIt) {
  // 2048 x 2048 noise: its Flate data in ASCII85 is a quarter larger than the raster plus the
  // slack, and still decodes to exactly the raster.
  constexpr int64_t kSide = 2048;
  std::string noise(static_cast<size_t>(kSide * kSide), '\0');
  // A fixed seed gives the same noise on every run. The arithmetic is unsigned, so it wraps modulo
  // 2^32 without undefined behaviour.
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods and
    // would let Flate shrink the data.
    c = static_cast<char>(x >> 24);
  }
  // Encoded in the reverse of the filter order: the decoder undoes ASCII85 first, then Flate. The
  // array is set afterwards because gray_image takes a single filter name.
  Stream image = gray_image(kSide, kSide, ascii85_encode(flate_encode(noise)));
  image.dict.set("Filter", arr({nm("A85"), nm("Fl")}));
  // Checks the premise. If the noise compressed well, the stored data would fit the bound and the
  // test would pass without proving anything. The raster is 4194304 bytes, and ASCII85 adds about
  // 1048576 to the Flate data.
  ASSERT_GT(image.data.size(), noise.size() + codec::kTransportSlack);
  auto got = decode_for_scrub(Document{}, image, false);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->samples, noise);
}

TEST(ImageDecodeTest, StencilFillIgnoresWhiteFill) {
  Document doc;
  const Stream stencil = image_of(
      {{"Width", Object(int64_t{8})}, {"Height", Object(int64_t{1})}, {"ImageMask", Object(true)}},
      "\x0f");
  auto got = decode_for_scrub(doc, stencil, true);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->fill, std::vector<uint16_t>{0});
}

TEST(ImageDecodeTest, BareParameterDictionaryServesTheFlateStageInFrontOfACodec) {
  Document doc;
  // Each row starts with filter type 2, Up, which adds the byte above; the first row adds to
  // zeros. The literals are split because "\x02ab" would be read as one long hex escape.
  const std::string rows = std::string("\x02", 1) + "ab" + std::string("\x02", 1) + "\x01\x01";
  const Stream image = with_entries(
      gray_image(2, 2, flate_encode(rows)),
      {{"Filter", arr({nm("FlateDecode"), nm("DCTDecode")})},
       {"DecodeParms",
        Object(entries({{"Predictor", Object(int64_t{12})}, {"Columns", Object(int64_t{2})}}))}});
  // Must come before the next check, which two null pointers would also satisfy.
  ASSERT_NE(parms_for(doc, image.dict, 0), nullptr);
  // Compares addresses: both stages get the very same dictionary, not equal copies.
  EXPECT_EQ(parms_for(doc, image.dict, 1), parms_for(doc, image.dict, 0));
  // Names only the stages in front of the codec. The decoded bytes are not a JPEG, so the
  // transport step is called directly, with a bound of 100 that the 4 output bytes stay well
  // under.
  const std::vector<std::string> transport = {"FlateDecode"};
  auto got = transport_decode(doc, image.dict, image.data, transport, 100);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "abbc");  // the PNG Up rows: "ab", then "ab" + 1
}

TEST(ImageDecodeTest, ParmsForReadsArraysByPosition) {
  Document doc;
  doc.objects[ObjectId{5, 0}] = Object(entries({{"K", Object(int64_t{-1})}}));
  // Covers a null, a reference to a dictionary, and an entry that is no dictionary; index 3 below
  // lies past the end. Only the reference yields parameters, and the array sits under the
  // abbreviated key /DP.
  const Dictionary dict = entries({{"DP", arr({Object(), ref_to(5), Object(int64_t{3})})}});
  EXPECT_EQ(parms_for(doc, dict, 0), nullptr);
  ASSERT_NE(parms_for(doc, dict, 1), nullptr);
  EXPECT_TRUE(parms_for(doc, dict, 1)->contains("K"));
  EXPECT_EQ(parms_for(doc, dict, 2), nullptr);
  EXPECT_EQ(parms_for(doc, dict, 3), nullptr);
}

TEST(ImageDecodeTest, TransportNamesAreTheEightExactNames) {
  for (const char* n :
       {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85", "ASCIIHexDecode", "AHx"}) {
    EXPECT_TRUE(is_transport_filter(n)) << n;
  }
  // The first name differs from an accepted one only in case, so matching must be case-sensitive.
  // The others are real filter names that are not transport filters, and the empty name.
  for (const char* n : {"flatedecode", "RunLengthDecode", "RL", "DCTDecode", "Crypt", ""}) {
    EXPECT_FALSE(is_transport_filter(n)) << n;
  }
}

TEST(ImageDecodeTest, DerefFollowsAtMostSixteenLookups) {
  Document doc;
  // 1 -> 2 -> ... -> 20 -> the integer 42; 30 refers to itself; 40 refers to a missing 41.
  for (uint32_t n = 1; n < 20; ++n) doc.objects[ObjectId{n, 0}] = ref_to(n + 1);
  // The end of the chain is what places the limit: starting at 5 or at 4 decides whether the
  // integer is reached.
  doc.objects[ObjectId{20, 0}] = Object(int64_t{42});
  doc.objects[ObjectId{30, 0}] = ref_to(30);
  doc.objects[ObjectId{40, 0}] = ref_to(41);
  EXPECT_EQ(deref(doc, Object(int64_t{7})), Object(int64_t{7}));
  // Lookup n reads object 4 + n, so the 16th reads object 20 and gets 42. Starting from 4, the
  // 16th reads object 19, which holds the reference to 20.
  EXPECT_EQ(deref(doc, ref_to(5)), Object(int64_t{42}));  // 16 lookups reach 20
  EXPECT_EQ(deref(doc, ref_to(4)), ref_to(20));           // the 16th lookup still gives a ref
  // The limit is also what ends a cycle; the caller gets a reference back, not an error.
  EXPECT_EQ(deref(doc, ref_to(30)), ref_to(30));
  // A missing target stops the walk at the last reference that could not be resolved, so callers
  // must expect a result that is still a reference.
  EXPECT_EQ(deref(doc, ref_to(40)), ref_to(41));
  EXPECT_EQ(deref(doc, ref_to(99)), ref_to(99));
}

}  // namespace
}  // namespace velmora::pdf::images::codecfix
