// Fax fixtures shared by the fax decoder's tests and the CCITT step's: bilevel bitmaps that look
// like scanned text, libtiff's encoding of them as a raw strip, and bit strings written as text.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora::testkit::fax {

// "0101..." as packed bytes, most significant bit first, the last byte padded with zeros.
inline std::string bit_string(std::string_view bits) {
  std::string out((bits.size() + 7) / 8, '\0');
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

// A packed bilevel bitmap with 1 for black (libtiff's min-is-white fax layout), pad bits 0.
struct FaxSource {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bits;

  [[nodiscard]] size_t stride() const { return (size_t{width} + 7) / 8; }
  void set_black(uint32_t x, uint32_t y) {
    bits[y * stride() + x / 8] = static_cast<char>(bits[y * stride() + x / 8] | (0x80 >> (x % 8)));
  }

  // Rows of short black strokes between white gaps, some gaps longer than the make-up codes
  // reach (on wide images), some rows repeating the row above as text lines do, some blank.
  static FaxSource scan_like(uint32_t width, uint32_t height) {
    FaxSource s{width, height, std::string(size_t{height} * ((width + 7) / 8), '\0')};
    uint32_t seed = width * 31 + height;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return seed >> 8;
    };
    for (uint32_t y = 0; y < height; ++y) {
      if (y % 5 == 4) {
        s.bits.replace(y * s.stride(), s.stride(), s.bits, (y - 1) * s.stride(), s.stride());
        continue;
      }
      if (y % 7 == 3) continue;  // a blank row
      uint32_t x = next() % 6;
      while (x < width) {
        const uint32_t black = 1 + next() % 14;
        for (uint32_t i = x; i < x + black && i < width; ++i) s.set_black(i, y);
        x += black + 1 + next() % (y % 3 == 0 ? 2200 : 30);
      }
    }
    return s;
  }
};

// The raw strip libtiff writes for `src` with the given compression and Group 3 options
// (GROUP3OPT_2DENCODING, GROUP3OPT_FILLBITS); empty when libtiff fails.
inline std::string tiff_fax_strip(const FaxSource& src, uint16_t compression,
                                  uint32_t group3_options) {
  char path[] = "/tmp/velmora_fax_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::string raw;
  if (TIFF* t = TIFFOpen(path, "w")) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, src.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, src.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, src.height);
    if (compression == COMPRESSION_CCITTFAX3)
      TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3_options);
    std::string rows = src.bits;
    const bool wrote =
        TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0;
    TIFFClose(t);
    if (wrote) {
      if (TIFF* r = TIFFOpen(path, "r")) {
        const tmsize_t n = TIFFRawStripSize(r, 0);
        if (n > 0) {
          raw.resize(static_cast<size_t>(n));
          if (TIFFReadRawStrip(r, 0, raw.data(), n) != n) raw.clear();
        }
        TIFFClose(r);
      }
    }
  }
  unlink(path);
  return raw;
}

}  // namespace velmora::testkit::fax
