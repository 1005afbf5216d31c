// The OCR helper's image requests: DECODE, ENCODE and ENCODEPAGES called directly with a frame
// writer on a temporary file, their replies parsed back. Fixtures are made here with libpng,
// libjpeg and libtiff, so the codecs are judged by the libraries' own writers and readers.
#include <libheif/heif.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <gtest/gtest.h>

#include "codecs/codecs.h"
#include "codecs/heif_groups.h"
#include "codecs/png_io.h"
#include "support/pdf_builder.h"
#include "support/tools.h"

namespace velmora::ocrhelper {
namespace {

using testkit::run_tool;
using testkit::shell_quote;
using testkit::write_temp_file;

// One reply as the engine reads it: the first line, the block it announces, and whether the
// reply ended with exactly one "END" line after it.
struct CodecReply {
  std::string head;
  std::string block;
  bool well_formed = false;
};

CodecReply parse_reply(const std::string& raw) {
  CodecReply r;
  const size_t lf = raw.find('\n');
  if (lf == std::string::npos) return r;
  r.head = raw.substr(0, lf);
  size_t pos = lf + 1;
  unsigned long long len = 0;
  if (r.head.rfind("PNG ", 0) == 0 || r.head.rfind("DATA ", 0) == 0) {
    len = std::stoull(r.head.substr(r.head.find(' ') + 1));
    if (raw.size() - pos < len) return r;
    r.block = raw.substr(pos, len);
    pos += len;
  }
  r.well_formed = raw.substr(pos) == "END\n";
  return r;
}

template <typename Call>
CodecReply reply_of(Call&& call) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  helper::FrameWriter out(::fileno(f));
  EXPECT_TRUE(call(out));
  std::string raw;
  std::rewind(f);
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
  std::fclose(f);
  CodecReply r = parse_reply(raw);
  EXPECT_TRUE(r.well_formed) << raw.substr(0, 200);
  return r;
}

CodecReply decode(const std::string& bytes) {
  return reply_of([&](helper::FrameWriter& w) { return decode_to_png(bytes, w); });
}
CodecReply encode(const std::string& png, std::string_view format) {
  return reply_of([&](helper::FrameWriter& w) { return encode_from_png(png, format, w); });
}
CodecReply encode_pages(const std::string& payload, std::string_view format) {
  return reply_of([&](helper::FrameWriter& w) { return encode_pages_from_pngs(payload, format, w); });
}

// Pixels row by row, `channels` bytes each.
struct TestPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> px;

  [[nodiscard]] const uint8_t* at(uint32_t x, uint32_t y) const {
    return &px[(size_t{y} * width + x) * channels];
  }
};

// A picture whose pixel (x, y) has the grey-free colour (40 x + 1, 40 y + 1, 200).
TestPicture coordinate_picture(uint32_t w, uint32_t h) {
  TestPicture p{w, h, 3, {}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      p.px.push_back(static_cast<uint8_t>(40 * x + 1));
      p.px.push_back(static_cast<uint8_t>(40 * y + 1));
      p.px.push_back(200);
    }
  }
  return p;
}

std::string png_of(const TestPicture& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = p.width;
  img.height = p.height;
  img.format = p.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, p.px.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, p.px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// The PNG read back as 8-bit RGB; has_alpha tells whether the file itself carries alpha.
std::optional<TestPicture> read_png(const std::string& bytes, bool* has_alpha = nullptr) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::nullopt;
  if (has_alpha != nullptr) *has_alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  img.format = PNG_FORMAT_RGB;
  TestPicture p{img.width, img.height, 3, std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  if (!png_image_finish_read(&img, nullptr, p.px.data(), 0, nullptr)) return std::nullopt;
  return p;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

// A minimal EXIF block (TIFF structure) whose IFD0 holds a width tag and the orientation.
std::string exif_with_orientation(uint16_t code, bool big_endian = false) {
  auto u16 = [big_endian](uint16_t v) {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v);
    return big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  auto u32 = [&u16, big_endian](uint32_t v) {
    return big_endian ? u16(static_cast<uint16_t>(v >> 16)) + u16(static_cast<uint16_t>(v))
                      : u16(static_cast<uint16_t>(v)) + u16(static_cast<uint16_t>(v >> 16));
  };
  std::string t = std::string(big_endian ? "MM" : "II") + u16(42) + u32(8);
  t += u16(2);                                                  // two entries
  t += u16(256) + u16(3) + u32(1) + u16(640) + u16(0);          // ImageWidth, not looked at
  t += u16(274) + u16(3) + u32(1) + u16(code) + u16(0);         // Orientation, SHORT, count 1
  t += u32(0);                                                  // no next IFD
  return t;
}

// The PNG with an eXIf chunk carrying the orientation, right after IHDR.
std::string png_with_orientation(const TestPicture& p, uint16_t code) {
  const std::string png = png_of(p);
  constexpr size_t kAfterIhdr = 8 + 25;
  return png.substr(0, kAfterIhdr) + png_chunk("eXIf", exif_with_orientation(code)) +
         png.substr(kAfterIhdr);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string tiff_with_orientation(const TestPicture& p, uint16_t code) {
  const std::filesystem::path path = write_temp_file("", ".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, code);
  std::vector<uint8_t> row(size_t{p.width} * 3);
  for (uint32_t y = 0; y < p.height; ++y) {
    std::copy_n(p.at(0, y), row.size(), row.data());
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  std::string bytes = read_file(path);
  std::filesystem::remove(path);
  return bytes;
}

// A baseline JPEG of the picture, with the given APP1 segment body (if any) written after SOI.
std::string jpeg_of(const TestPicture& p, const std::string& app1 = "") {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = p.width;
  c.image_height = p.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty()) {
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  while (c.next_scanline < c.image_height) {
    auto row = const_cast<JSAMPROW>(p.at(0, c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

TestPicture solid_picture(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  TestPicture p{w, h, 3, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) p.px.insert(p.px.end(), {r, g, b});
  return p;
}

std::string head_of_decoded(const CodecReply& r) {
  return r.head.substr(0, r.head.find(' ')) + " " +
         r.head.substr(r.head.find(' ', r.head.find(' ') + 1) + 1);
}

::testing::AssertionResult near_colour(const uint8_t* px, int r, int g, int b, int tol) {
  if (std::abs(px[0] - r) <= tol && std::abs(px[1] - g) <= tol && std::abs(px[2] - b) <= tol) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << int{px[0]} << ", " << int{px[1]} << ", "
                                       << int{px[2]} << ") is not near (" << r << ", " << g
                                       << ", " << b << ")";
}

TEST(OcrCodecDecode, JpegExifOrientationSixTurnsAQuarterClockwise) {
  // Stored 64 x 32: the left half red, the right half blue. Turned a quarter clockwise the left
  // edge becomes the top, so the upright picture is 32 x 64, red above blue.
  TestPicture p = solid_picture(64, 32, 230, 20, 20);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 32; x < 64; ++x) {
      uint8_t* px = &p.px[(size_t{y} * 64 + x) * 3];
      px[0] = 20;
      px[2] = 230;
    }
  }
  const std::string jpeg = jpeg_of(p, "Exif" + std::string(2, '\0') + exif_with_orientation(6));
  const CodecReply r = decode(jpeg);
  ASSERT_EQ(head_of_decoded(r), "PNG 32 64");
  EXPECT_EQ(r.head, "PNG " + std::to_string(r.block.size()) + " 32 64");
  const auto out = read_png(r.block);
  ASSERT_TRUE(out);
  EXPECT_TRUE(near_colour(out->at(16, 8), 230, 20, 20, 30));
  EXPECT_TRUE(near_colour(out->at(16, 56), 20, 20, 230, 30));

  // The same in big-endian byte order, and a segment cut off inside its directory (ignored).
  const std::string be = exif_with_orientation(6, true);
  EXPECT_EQ(head_of_decoded(decode(jpeg_of(p, "Exif" + std::string(2, '\0') + be))), "PNG 32 64");
  EXPECT_EQ(head_of_decoded(decode(jpeg_of(p, "Exif" + std::string(2, '\0') + be.substr(0, 25)))),
            "PNG 64 32");
  // Without the segment the stored shape is kept.
  EXPECT_EQ(head_of_decoded(decode(jpeg_of(p))), "PNG 64 32");
}

TEST(OcrCodecDecode, AdobeCmykJpegComesOutAsRgb) {
  // Adobe's CMYK is stored inverted (255 is no ink): magenta and yellow ink, no cyan or black.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);  // writes the Adobe marker for CMYK
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < 16; ++x) row.insert(row.end(), {255, 0, 0, 255});
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const std::string jpeg(reinterpret_cast<const char*>(buf), size);
  std::free(buf);

  const auto out = read_png(decode(jpeg).block);
  ASSERT_TRUE(out);
  EXPECT_TRUE(near_colour(out->at(8, 8), 255, 0, 0, 8));
}

TEST(OcrCodecDecode, EveryOrientationOfPngAndTiffIsAppliedOnce) {
  // Stored 3 x 2 as  A B C / D E F ; each code's upright picture written out by hand.
  struct Case {
    uint16_t code;
    uint32_t width;
    const char* rows;  // the upright picture's letters, row by row
  };
  const Case cases[] = {
      {1, 3, "ABCDEF"}, {2, 3, "CBAFED"}, {3, 3, "FEDCBA"}, {4, 3, "DEFABC"},
      {5, 2, "ADBECF"}, {6, 2, "DAEBFC"}, {7, 2, "FCEBDA"}, {8, 2, "CFBEAD"},
  };
  const TestPicture stored = coordinate_picture(3, 2);
  for (const Case& c : cases) {
    for (const bool tiff : {false, true}) {
      SCOPED_TRACE(std::string(tiff ? "tiff" : "png") + " orientation " + std::to_string(c.code));
      const CodecReply r = decode(tiff ? tiff_with_orientation(stored, c.code)
                                       : png_with_orientation(stored, c.code));
      const auto out = read_png(r.block);
      ASSERT_TRUE(out) << r.head;
      ASSERT_EQ(out->width, c.width);
      ASSERT_EQ(out->height, 6 / c.width);
      for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t letter = static_cast<uint32_t>(c.rows[i] - 'A');
        const uint8_t* want = stored.at(letter % 3, letter / 3);
        EXPECT_TRUE(near_colour(out->at(i % c.width, i / c.width), want[0], want[1], want[2], 0))
            << "at " << i;
      }
    }
  }
}

TEST(OcrCodecDecode, TransparencyFlattensOntoWhite) {
  // Clear black, opaque red, half-covered black: white, red, mid grey; the PNG has no alpha.
  const TestPicture rgba{3, 1, 4, {0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 128}};
  const CodecReply r = decode(png_of(rgba));
  bool has_alpha = true;
  const auto out = read_png(r.block, &has_alpha);
  ASSERT_TRUE(out) << r.head;
  EXPECT_FALSE(has_alpha);
  EXPECT_TRUE(near_colour(out->at(0, 0), 255, 255, 255, 0));
  EXPECT_TRUE(near_colour(out->at(1, 0), 255, 0, 0, 0));
  EXPECT_TRUE(near_colour(out->at(2, 0), 127, 127, 127, 1));
}

// A PNG put together chunk by chunk: the IHDR fields given, an optional PLTE and tRNS, and the
// rows (each led by its filter byte) in one IDAT.
std::string raw_png(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, const std::string& rows,
                    const std::string& plte = "", const std::string& trns = "",
                    bool interlaced = false) {
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string idat(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(idat.data()), &size,
                     reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size())),
            Z_OK);
  idat.resize(size);
  const std::string ihdr = be32(w) + be32(h) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour), 0, 0,
                                       static_cast<char>(interlaced ? 1 : 0)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
         (plte.empty() ? "" : png_chunk("PLTE", plte)) +
         (trns.empty() ? "" : png_chunk("tRNS", trns)) + png_chunk("IDAT", idat) +
         png_chunk("IEND", "");
}

std::string bytes_of(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Every colour type and bit depth a payload may come in reads as the 8-bit RGB it shows over
// white: palettes (with a transparent entry), grey below 8 bits, 16-bit samples, grey with alpha,
// a transparent grey value, and an interlaced file.
TEST(OcrCodecPngPayload, EveryColourTypeReadsAsRgbOverWhite) {
  const struct {
    const char* name;
    std::string png;
    std::vector<uint8_t> rgb;
  } cases[] = {
      {"palette, 2 bits, entry 2 clear",
       raw_png(3, 1, 2, 3, bytes_of({0, 0b00011000}), bytes_of({255, 0, 0, 0, 255, 0, 0, 0, 255}),
               bytes_of({255, 255, 0})),
       {255, 0, 0, 0, 255, 0, 255, 255, 255}},
      {"grey, 1 bit", raw_png(3, 1, 1, 0, bytes_of({0, 0b10100000})),
       {255, 255, 255, 0, 0, 0, 255, 255, 255}},
      {"grey, 16 bits", raw_png(3, 1, 16, 0, bytes_of({0, 0x80, 0x80, 0xFF, 0xFF, 0, 0})),
       {128, 128, 128, 255, 255, 255, 0, 0, 0}},
      {"grey and alpha, 16 bits", raw_png(1, 1, 16, 4, bytes_of({0, 0, 0, 0, 0})),
       {255, 255, 255}},
      {"rgb, 16 bits", raw_png(1, 1, 16, 2, bytes_of({0, 0x10, 0, 0x80, 0, 0xFF, 0xFF})),
       {16, 128, 255}},
      {"grey with a clear value", raw_png(2, 1, 8, 0, bytes_of({0, 0, 100}), "", bytes_of({0, 0})),
       {255, 255, 255, 100, 100, 100}},
      // 2 x 2 in Adam7: pass 1 holds (0,0), pass 6 (1,0), pass 7 the second row.
      {"interlaced", raw_png(2, 2, 8, 0, bytes_of({0, 10, 0, 20, 0, 30, 40}), "", "", true),
       {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Raster> r = read_png_payload(c.png);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(size_t{r->width} * r->height * 3, c.rgb.size());
    EXPECT_EQ(r->rgb, c.rgb);
  }
}

// A PNG of only a signature and an IHDR chunk: no pixels to decode at all.
std::string png_header_only(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         png_chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5));
}

// A real JPEG whose frame header is patched to declare w x h.
std::string jpeg_declaring(uint16_t w, uint16_t h) {
  std::string j = jpeg_of(solid_picture(8, 8, 0, 0, 0));
  const size_t sof = j.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  j[sof + 5] = static_cast<char>(h >> 8);
  j[sof + 6] = static_cast<char>(h);
  j[sof + 7] = static_cast<char>(w >> 8);
  j[sof + 8] = static_cast<char>(w);
  return j;
}

TEST(OcrCodecDecode, DeclaredSizeIsJudgedBeforeAnyPixel) {
  const std::string at_ceiling = png_header_only(12000, 13981);  // 167,772,000 px
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {png_header_only(12000, 14000),
       "DECODE: image too large: 12000x14000 px exceeds the 160 Mpx ceiling"},
      {jpeg_declaring(20000, 20000),
       "DECODE: image too large: 20000x20000 px exceeds the 160 Mpx ceiling"},
      // Under the ceiling the size passes and only the missing pixels fail.
      {at_ceiling, "DECODE: could not decode image (" + std::to_string(at_ceiling.size()) +
                       " bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes).head, "ERROR " + c.error);
}

TEST(OcrCodecDecode, MalformedFilesGetTheErrorReply) {
  const TestPicture p = coordinate_picture(6, 5);
  const std::string png = png_of(p);
  const std::string jpeg = jpeg_of(solid_picture(64, 64, 10, 200, 30));
  const std::string tiff = tiff_with_orientation(p, 1);
  const std::string garbage(200, '\xAB');
  const std::string cases[] = {
      png.substr(0, png.size() / 2),
      jpeg.substr(0, jpeg.size() / 2),
      tiff.substr(0, tiff.size() / 2),
      std::string("\x89PNG\r\n\x1a\n", 8) + garbage,
      "\xFF\xD8\xFF" + garbage,
      std::string("II*\0", 4) + garbage,
      std::string("MM\0*\0\0\0\x08", 8) + garbage,
      be32(24) + "ftypheic" + be32(0) + "mif1heic" + garbage,
      "GIF89a" + garbage,
      "",
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(decode(bytes).head,
              "ERROR DECODE: could not decode image (" + std::to_string(bytes.size()) + " bytes)")
        << bytes.substr(0, 8);
  }
}

TEST(OcrCodecDecode, DamagedFilesNeverBreakTheReply) {
  // Bytes overwritten at pseudo-random places, after the magic, in files of every format: each
  // gives one whole reply, a picture or a DECODE error, and never a crash.
  const TestPicture p = coordinate_picture(6, 5);
  std::vector<std::string> files = {png_of(p), jpeg_of(solid_picture(24, 16, 90, 30, 160)),
                                    tiff_with_orientation(p, 6),
                                    png_with_orientation(p, 8)};
  const std::string heic = encode(png_of(solid_picture(16, 16, 1, 2, 3)), "heic").block;
  if (!heic.empty()) files.push_back(heic);
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (const std::string& file : files) {
    for (int round = 0; round < 150; ++round) {
      std::string bytes = file;
      const int hits = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < hits; ++k) {
        bytes[4 + next() % (bytes.size() - 4)] = static_cast<char>(next());
      }
      if (round % 5 == 0) bytes.resize(4 + next() % (bytes.size() - 4));
      const CodecReply r = decode(bytes);
      EXPECT_TRUE(r.head.rfind("PNG ", 0) == 0 || r.head.rfind("ERROR DECODE: ", 0) == 0)
          << r.head;
    }
  }
}

TEST(OcrCodecEncode, FormatsRoundTripThroughDecode) {
  const std::string png = png_of(solid_picture(20, 10, 30, 120, 220));
  for (const char* format : {"png", "jpeg", "jpg", "tiff", "tif"}) {
    SCOPED_TRACE(format);
    const CodecReply enc = encode(png, format);
    ASSERT_EQ(enc.head, "DATA " + std::to_string(enc.block.size()));
    const CodecReply dec = decode(enc.block);
    EXPECT_EQ(head_of_decoded(dec), "PNG 20 10");
    const auto out = read_png(dec.block);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near_colour(out->at(10, 5), 30, 120, 220, 6));
  }
}

TEST(OcrCodecEncode, RefusedRequests) {
  const std::string png = png_of(solid_picture(4, 4, 0, 0, 0));
  EXPECT_EQ(encode(png, "gif").head, "ERROR ENCODE: unsupported format gif");
  EXPECT_EQ(encode("not a png", "png").head,
            "ERROR ENCODE: could not decode PNG payload (9 bytes)");
}

TEST(OcrCodecEncode, HeicRoundTrip) {
  const std::string png = png_of(solid_picture(64, 48, 200, 60, 40));
  const CodecReply enc = encode(png, "heic");
  if (enc.head == "ERROR ENCODE: no encoder for heic") GTEST_SKIP() << "no HEVC encoder here";
  ASSERT_EQ(enc.head, "DATA " + std::to_string(enc.block.size()));
  const CodecReply dec = decode(enc.block);
  EXPECT_EQ(head_of_decoded(dec), "PNG 64 48");
  const auto out = read_png(dec.block);
  ASSERT_TRUE(out);
  EXPECT_TRUE(near_colour(out->at(32, 24), 200, 60, 40, 12));
}

// A HEIC burst: `count` independent top-level pictures in one file; nothing without an encoder.
std::optional<std::string> heic_burst(int count) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc).code != heif_error_Ok) {
    heif_context_free(ctx);
    return std::nullopt;
  }
  for (int i = 0; i < count; ++i) {
    heif_image* img = nullptr;
    EXPECT_EQ(heif_image_create(16, 16, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img).code,
              heif_error_Ok);
    EXPECT_EQ(heif_image_add_plane(img, heif_channel_interleaved, 16, 16, 8).code, heif_error_Ok);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < 16; ++y) std::fill_n(plane + y * stride, 48, static_cast<uint8_t>(60 * i));
    EXPECT_EQ(heif_context_encode_image(ctx, img, enc, nullptr, nullptr).code, heif_error_Ok);
    heif_image_release(img);
  }
  std::string out;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                       static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  EXPECT_EQ(heif_context_write(ctx, &writer, &out).code, heif_error_Ok);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

TEST(OcrCodecDecode, HeicBurstOfThreeIsRefused) {
  const auto burst = heic_burst(3);
  if (!burst) GTEST_SKIP() << "no HEVC encoder here";
  EXPECT_EQ(decode(*burst).head, "ERROR DECODE: IMAGE_MULTI_IMAGE 3");
  EXPECT_EQ(head_of_decoded(decode(*heic_burst(1))), "PNG 16 16");
}

std::string framed_pages(const std::vector<std::string>& pages) {
  std::string payload;
  for (const std::string& p : pages) payload += be32(static_cast<uint32_t>(p.size())) + p;
  return payload;
}

TEST(OcrCodecEncodePages, TwoPagesMakeAnLzwMultiPageTiff) {
  const std::string first = png_of(solid_picture(30, 20, 255, 0, 0));
  const std::string second = png_of(solid_picture(12, 40, 0, 0, 255));
  const CodecReply r = encode_pages(framed_pages({first, second}), "tiff");
  ASSERT_EQ(r.head, "DATA " + std::to_string(r.block.size()) + " 2");

  const std::filesystem::path path = write_temp_file(r.block, ".tif");
  const auto info = run_tool("tiffinfo " + shell_quote(path.string()), 60);
  std::filesystem::remove(path);
  ASSERT_TRUE(info.ok()) << info.output;
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = info.output.find(needle); at != std::string::npos;
         at = info.output.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("TIFF Directory at offset"), 2u) << info.output;
  EXPECT_EQ(count("Compression Scheme: LZW"), 2u) << info.output;
  EXPECT_EQ(count("Image Width: 12 Image Length: 40"), 1u) << info.output;

  // DECODE of a multi-page TIFF takes the first page only.
  EXPECT_EQ(head_of_decoded(decode(r.block)), "PNG 30 20");
}

TEST(OcrCodecEncodePages, RefusedPayloads) {
  const std::string page = png_of(solid_picture(4, 4, 9, 9, 9));
  const struct {
    std::string format;
    std::string payload;
    std::string error;
  } cases[] = {
      {"tiff", "abc", "ENCODEPAGES: truncated page length"},
      {"tiff", framed_pages({page}) + "ab", "ENCODEPAGES: truncated page length"},
      {"tiff", be32(0), "ENCODEPAGES: page 1 declares 0 bytes, more than the payload holds"},
      {"tif", framed_pages({page}) + be32(100) + "xyz",
       "ENCODEPAGES: page 2 declares 100 bytes, more than the payload holds"},
      // The format is judged before the payload is looked at.
      {"png", "abc", "ENCODEPAGES: unsupported format png (only tiff holds pages)"},
      {"tiff", "", "ENCODEPAGES: no pages"},
      {"tiff", framed_pages({page, "junk"}), "ENCODEPAGES: could not decode page 2 (4 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_pages(c.payload, c.format).head, "ERROR " + c.error) << c.error;
  }
}

// Many large pages need no more memory than one: each page is decoded, added and dropped before
// the next, so a data limit far below all the pages together still gives the whole TIFF.
TEST(OcrCodecEncodePages, HoldsOneDecodedPageAtATime) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps memory past any data limit";
#else
  // The data size of this process (VmData) before the request.
  const auto process_data_bytes = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmData:", 0) == 0) return uint64_t{std::stoull(line.substr(7))} * 1024;
    }
    return uint64_t{0};
  };
  constexpr uint32_t kSide = 1500;  // 6.75 MB decoded
  constexpr int kPages = 24;        // 162 MB decoded together
  constexpr uint64_t kHeadroom = uint64_t{64} << 20;
  const std::string page = png_of(solid_picture(kSide, kSide, 240, 240, 240));
  const std::string payload = framed_pages(std::vector<std::string>(kPages, page));
  const uint64_t base = process_data_bytes();
  ASSERT_GT(base, 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{base + kHeadroom, base + kHeadroom};
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(3);
    std::FILE* f = std::tmpfile();
    if (f == nullptr) ::_exit(3);
    helper::FrameWriter out(::fileno(f));
    if (!encode_pages_from_pngs(payload, "tiff", out)) ::_exit(3);
    std::rewind(f);
    char head[64] = {};
    const bool got = std::fgets(head, sizeof head, f) != nullptr;
    const std::string want_tail = " " + std::to_string(kPages) + "\n";
    const std::string line = got ? head : "";
    ::_exit(line.rfind("DATA ", 0) == 0 && line.ends_with(want_tail) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the pages did not fit in the data limit";
#endif
}

// One ISO base media box.
std::string iso_box(const std::string& type, const std::string& body) {
  return be32(static_cast<uint32_t>(8 + body.size())) + type + body;
}

std::string entity_group(const std::string& type, const std::vector<uint32_t>& ids,
                         uint32_t declared_count) {
  std::string body = be32(0) + be32(100) + be32(declared_count);
  for (uint32_t id : ids) body += be32(id);
  return iso_box(type, body);
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(OcrCodecHeifGroups, StereoPairsAndAlternatesCountOnce) {
  const std::string grpl = iso_box(
      "grpl", entity_group("ster", {1, 2}, 2) + entity_group("altr", {3, 4, 5}, 3) +
                  entity_group("eqiv", {6, 7}, 2) +
                  // Unknown and too few known members: no joining.
                  entity_group("altr", {7, 99}, 2) +
                  // Declares more ids than the box holds: dropped.
                  entity_group("altr", {6, 7}, 1000));
  const std::string file = iso_box("ftyp", "heic" + be32(0) + "mif1") +
                           iso_box("meta", be32(0) + iso_box("hdlr", std::string(24, '\0')) + grpl);
  const std::vector<EntityGroup> groups = read_entity_groups(as_bytes(file));
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(std::string(groups[1].type.data(), 4), "altr");
  EXPECT_EQ(groups[1].entities, (std::vector<uint32_t>{3, 4, 5}));

  const std::vector<uint32_t> ids = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(count_pictures(ids, groups), 4u);  // {1,2} {3,4,5} {6} {7}
  const std::vector<uint32_t> burst = {10, 11, 12};
  EXPECT_EQ(count_pictures(burst, groups), 3u);
  EXPECT_EQ(count_pictures(std::vector<uint32_t>{1}, {}), 1u);

  // A box whose size runs past the file ends the walk instead of reading beyond it.
  const std::string cut = iso_box("meta", be32(0) + be32(4000) + "grpl" + be32(0));
  EXPECT_TRUE(read_entity_groups(as_bytes(cut)).empty());
  EXPECT_TRUE(read_entity_groups(as_bytes(file.substr(0, file.size() - 3))).size() < 4);
}

}  // namespace
}  // namespace velmora::ocrhelper
