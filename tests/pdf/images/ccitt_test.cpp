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
#include <string>
#include <vector>

#include "pdf/images/fax_fixtures.h"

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
