// PNG in and out over libpng. libpng reports errors by longjmp: every object it touches lives in
// one session struct owned above the function that calls setjmp, and the setjmp functions change
// no local after the jump point, so nothing is lost or left half-built across a jump. The header
// is read in its own step, so the declared size is judged before a row buffer exists.
#include "codecs/png_io.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/exif.h"
#include "codecs/image_decoders.h"
#include "codecs/raster_ops.h"

namespace velmora::ocrhelper {
namespace {

struct PngReadSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string_view input;
  size_t offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t channels = 0;  // after the expanding transforms: 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;

  PngReadSession() = default;
  PngReadSession(const PngReadSession&) = delete;
  PngReadSession& operator=(const PngReadSession&) = delete;
  ~PngReadSession() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void png_session_read(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngReadSession*>(png_get_io_ptr(png));
  if (length > s->input.size() - s->offset) png_error(png, "truncated PNG");
  const std::string_view chunk = s->input.substr(s->offset, length);
  std::copy(chunk.begin(), chunk.end(), reinterpret_cast<char*>(data));
  s->offset += length;
}

void png_quiet_warning(png_structp, png_const_charp) {}
// Jumps back without libpng's default line on standard error: a failed request is an error reply.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Signature, IHDR and the chunks before the first IDAT; the transforms to 8-bit RGB(A).
bool png_read_header_step(PngReadSession& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, png_session_read);
  png_read_info(s.png, s.info);
  s.width = png_get_image_width(s.png, s.info);
  s.height = png_get_image_height(s.png, s.info);
  png_set_expand(s.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_scale_16(s.png);
  png_set_gray_to_rgb(s.png);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  s.channels = png_get_channels(s.png, s.info);
  return true;
}

// The rows, into the buffers the caller sized from the checked header.
bool png_read_pixels_step(PngReadSession& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_image(s.png, s.rows.data());
  return true;
}

// The chunks after the image, which may hold a late eXIf. A file cut off after its last row is
// still a whole picture, so a failure here only means no late chunks.
bool png_read_end_step(PngReadSession& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_end(s.png, s.info);
  return true;
}

uint16_t png_exif_orientation(PngReadSession& s) {
  png_uint_32 len = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &len, &exif) == 0 || exif == nullptr) return 1;
  return exif_orientation(std::span<const uint8_t>(exif, len)).value_or(1);
}

struct PngWriteSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string out;

  PngWriteSession() = default;
  PngWriteSession(const PngWriteSession&) = delete;
  PngWriteSession& operator=(const PngWriteSession&) = delete;
  ~PngWriteSession() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

void png_session_write(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<PngWriteSession*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    s->out.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  // png_error jumps away, so it is called only after the handler has finished: a jump out of
  // the handler would never release the caught exception.
  if (!stored) png_error(png, "out of memory");
}

void png_session_flush(png_structp) {}

bool png_write_step(PngWriteSession& s, const Raster& r) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_write_fn(s.png, &s, png_session_write, png_session_flush);
  png_set_IHDR(s.png, s.info, r.width, r.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(s.png, s.info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (r.x_ppi != 0 && r.y_ppi != 0) {
    png_set_pHYs(s.png, s.info, static_cast<png_uint_32>(std::lround(r.x_ppi / kMetresPerInch)),
                 static_cast<png_uint_32>(std::lround(r.y_ppi / kMetresPerInch)),
                 PNG_RESOLUTION_METER);
  }
  png_write_info(s.png, s.info);
  for (uint32_t y = 0; y < r.height; ++y) {
    png_write_row(s.png, &r.rgb[size_t{y} * r.width * 3]);
  }
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

std::optional<DecodeFailure> check_declared_size(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return DecodeFailure{DecodeFault::kNoDimensions};
  const auto w = static_cast<uint64_t>(width);
  const auto h = static_cast<uint64_t>(height);
  // Either axis above the ceiling alone also guards the product against overflow.
  if (w > kMaxDecodePixels || h > kMaxDecodePixels || w * h > kMaxDecodePixels) {
    return DecodeFailure{DecodeFault::kTooLarge, w, h};
  }
  return std::nullopt;
}

DecodeResult decode_png_image(std::string_view bytes) {
  const DecodeFailure unreadable{DecodeFault::kUnreadable};
  PngReadSession s;
  s.input = bytes;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (s.png == nullptr) return std::unexpected(unreadable);
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return std::unexpected(unreadable);
  if (!png_read_header_step(s)) {
    // A file that breaks off after a huge IHDR is still refused for its size: libpng keeps the
    // header it did read.
    const auto bad = check_declared_size(png_get_image_width(s.png, s.info),
                                         png_get_image_height(s.png, s.info));
    if (bad && bad->fault == DecodeFault::kTooLarge) return std::unexpected(*bad);
    return std::unexpected(unreadable);
  }
  if (auto bad = check_declared_size(s.width, s.height)) return std::unexpected(*bad);
  if (s.channels != 3 && s.channels != 4) return std::unexpected(unreadable);
  if (png_get_rowbytes(s.png, s.info) != size_t{s.width} * s.channels) {
    return std::unexpected(unreadable);
  }
  try {
    s.pixels.resize(size_t{s.width} * s.height * s.channels);
    s.rows.resize(s.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(unreadable);
  }
  for (uint32_t y = 0; y < s.height; ++y) {
    s.rows[y] = &s.pixels[size_t{y} * s.width * s.channels];
  }
  if (!png_read_pixels_step(s)) return std::unexpected(unreadable);
  (void)png_read_end_step(s);

  DecodedImage d;
  d.orientation = png_exif_orientation(s);
  png_uint_32 per_metre_x = 0;
  png_uint_32 per_metre_y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(s.png, s.info, &per_metre_x, &per_metre_y, &unit) != 0 &&
      unit == PNG_RESOLUTION_METER) {
    d.raster.x_ppi = ppi_of(per_metre_x, kMetresPerInch);
    d.raster.y_ppi = ppi_of(per_metre_y, kMetresPerInch);
  }
  d.raster.width = s.width;
  d.raster.height = s.height;
  if (s.channels == 3) {
    d.raster.rgb = std::move(s.pixels);
    return d;
  }
  d.raster.rgb.resize(size_t{s.width} * s.height * 3);
  const size_t n = size_t{s.width} * s.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &s.pixels[i * 4];
    for (size_t c = 0; c < 3; ++c) d.raster.rgb[i * 3 + c] = over_white(p[c], p[3]);
  }
  return d;
}

std::optional<Raster> read_png_payload(std::string_view bytes) {
  DecodeResult r = decode_png_image(bytes);
  if (!r) return std::nullopt;
  return std::move(r->raster);
}

std::optional<std::string> write_png(const Raster& raster) {
  if (raster.width == 0 || raster.height == 0 ||
      raster.rgb.size() != size_t{raster.width} * raster.height * 3) {
    return std::nullopt;
  }
  PngWriteSession s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (s.png == nullptr) return std::nullopt;
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr || !png_write_step(s, raster)) return std::nullopt;
  return std::move(s.out);
}

}  // namespace velmora::ocrhelper
