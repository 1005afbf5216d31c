// One decoded image as a plain, uncompressed raster that the pixel scrub changes sample by sample,
// the re-encoder writes back and the ink statistics read. Decoding lives in codec.h, colour spaces
// and fill values in colorspace.h, re-encoding in reencode.h.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora::pdf::images {

// Image decoding reports a failure as one short fixed text ("raster too large"); the caller keeps
// it as a note and chooses its fallback. The texts are listed next to the checks that give them.
using ImageError = std::string;

// What the samples are, and so how the re-encoder writes them back.
enum class RasterKind : uint8_t {
  // The image's own colour space, bit depth and /Decode mapping, exactly as its filters deliver
  // them: the re-encoder keeps the image's dictionary (a stencil mask stays a stencil mask).
  kKeep,
  // DeviceGray with the raster's bits per component (1 or 8), no /Decode mapping, 0 black: the
  // re-encoder writes a new dictionary.
  kGray,
  // DeviceRGB, 8 bits per component, no /Decode mapping: the re-encoder writes a new dictionary.
  kRgb8,
};

// Samples run row by row from the top, each row starting on a byte boundary and taking stride()
// bytes; within a row pixels run left to right with their components in order, packed from the
// most significant bit; 16-bit samples are big-endian. `samples` holds at least height * stride()
// bytes when it comes from the decoder; bytes after the last row are never image data.
struct RasterImage {
  RasterKind kind = RasterKind::kKeep;
  std::string samples;
  // The stored sample value of a scrubbed pixel, one entry per component.
  std::vector<uint16_t> fill;
  uint64_t width = 0;               // 1 to 2^20 from the decoder
  uint64_t height = 0;              // 1 to 2^20 from the decoder
  uint64_t components = 0;          // 1 to 8
  uint64_t bits_per_component = 0;  // 1, 2, 4, 8 or 16; below 8 only with one component

  // ceil(width * components * bits_per_component / 8); 0 when that does not fit in 64 bits.
  [[nodiscard]] uint64_t stride() const;
  // height * stride(), the bytes of image data; 0 on overflow.
  [[nodiscard]] uint64_t raster_bytes() const;

  // Writes `fill` into every sample of the pixels c0 <= column < c1, r0 <= row < r1, clipped to
  // the raster (and to the rows that `samples` really holds); an empty block writes nothing. For
  // 1, 2 and 4 bits only the pixel's own bits change. A bit depth other than 1, 2, 4, 8 or 16 is
  // a programming error (the decoder never makes one) and aborts.
  void fill_region(uint64_t c0, uint64_t r0, uint64_t c1, uint64_t r1);
};

}  // namespace velmora::pdf::images
