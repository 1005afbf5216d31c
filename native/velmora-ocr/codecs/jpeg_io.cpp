// JPEG in and out over libjpeg-turbo. libjpeg reports errors by longjmp, so each run keeps all
// its state in a session struct owned above the function that calls setjmp. The header is read
// first (with the APP1 segments kept for their EXIF block), the declared size is judged, and only
// then are pixels decoded, under a memory limit. A file that ends before its last scan is a
// failure, not a picture padded with grey.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/exif.h"
#include "codecs/image_decoders.h"
#include "codecs/image_encoders.h"

namespace velmora::ocrhelper {
namespace {

// Enough for the coefficient buffers of a progressive file at the pixel ceiling (two bytes per
// sample, three components) plus libjpeg's own tables.
constexpr long kJpegMaxMemoryBytes = static_cast<long>(kMaxDecodePixels * 3 * 2 + (64L << 20));
constexpr unsigned kJpegApp1MaxBytes = 0xFFFF;
constexpr uint32_t kJfifMaxDensity = 0xFFFF;

struct JpegJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool hit_end_of_data = false;
};

[[noreturn]] void jpeg_session_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegJump*>(cinfo->err)->jump, 1);
}

// Warnings are not printed; the one that says the data ran out is remembered.
void jpeg_session_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegJump*>(cinfo->err);
  if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->hit_end_of_data = true;
}

void jpeg_session_output(j_common_ptr) {}

void install_jpeg_errors(JpegJump& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_session_error_exit;
  err.mgr.emit_message = jpeg_session_message;
  err.mgr.output_message = jpeg_session_output;
}

struct JpegReadSession {
  jpeg_decompress_struct cinfo{};
  JpegJump err{};
  bool created = false;
  bool cmyk = false;
  uint16_t orientation = 1;
  uint32_t x_ppi = 0;  // from the JFIF header, 0 without a resolution there
  uint32_t y_ppi = 0;
  std::vector<uint8_t> samples;  // output rows, 3 or 4 bytes per pixel

  JpegReadSession() = default;
  JpegReadSession(const JpegReadSession&) = delete;
  JpegReadSession& operator=(const JpegReadSession&) = delete;
  ~JpegReadSession() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

uint16_t jpeg_marker_orientation(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
        std::memcmp(m->data, "Exif\0\0", 6) != 0) {
      continue;
    }
    // The first EXIF segment speaks for the file.
    return exif_orientation(std::span<const uint8_t>(m->data, m->data_length)).value_or(1);
  }
  return 1;
}

bool jpeg_read_header_step(JpegReadSession& s, std::string_view bytes) {
  s.cinfo.err = &s.err.mgr;
  install_jpeg_errors(s.err);
  if (setjmp(s.err.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.mem->max_memory_to_use = kJpegMaxMemoryBytes;
  jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, kJpegApp1MaxBytes);
  if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK) return false;
  s.orientation = jpeg_marker_orientation(s.cinfo);
  // Density unit 1 is dots per inch, 2 dots per centimetre; 0 gives an aspect ratio only.
  if (s.cinfo.saw_JFIF_marker && (s.cinfo.density_unit == 1 || s.cinfo.density_unit == 2)) {
    const double units_per_inch = s.cinfo.density_unit == 1 ? 1.0 : kCentimetresPerInch;
    s.x_ppi = ppi_of(s.cinfo.X_density, units_per_inch);
    s.y_ppi = ppi_of(s.cinfo.Y_density, units_per_inch);
  }
  s.cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCbCr and grey into RGB itself; CMYK stays four channels for our conversion.
  s.cinfo.out_color_space = s.cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

bool jpeg_read_pixels_step(JpegReadSession& s) {
  if (setjmp(s.err.jump)) return false;
  jpeg_start_decompress(&s.cinfo);
  const size_t stride = size_t{s.cinfo.output_width} * s.cinfo.output_components;
  s.samples.resize(stride * s.cinfo.output_height);
  while (s.cinfo.output_scanline < s.cinfo.output_height) {
    JSAMPROW row = &s.samples[stride * s.cinfo.output_scanline];
    if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&s.cinfo);
  return !s.err.hit_end_of_data;
}

// CMYK samples to RGB. Adobe's writers store the inks inverted (255 is no ink), which the APP14
// marker announces; other writers store them straight.
void cmyk_to_rgb(const std::vector<uint8_t>& cmyk, bool inverted, std::vector<uint8_t>& rgb) {
  const size_t n = cmyk.size() / 4;
  rgb.resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &cmyk[i * 4];
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (size_t c = 0; c < 3; ++c) {
      const unsigned v = inverted ? p[c] : 255u - p[c];
      rgb[i * 3 + c] = static_cast<uint8_t>((v * k + 127) / 255);
    }
  }
}

struct JpegWriteSession {
  jpeg_compress_struct cinfo{};
  JpegJump err{};
  bool created = false;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;

  JpegWriteSession() = default;
  JpegWriteSession(const JpegWriteSession&) = delete;
  JpegWriteSession& operator=(const JpegWriteSession&) = delete;
  ~JpegWriteSession() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(out);
  }
};

bool jpeg_write_step(JpegWriteSession& s, const Raster& r, int quality) {
  s.cinfo.err = &s.err.mgr;
  install_jpeg_errors(s.err);
  if (setjmp(s.err.jump)) return false;
  jpeg_create_compress(&s.cinfo);
  s.created = true;
  jpeg_mem_dest(&s.cinfo, &s.out, &s.out_size);
  s.cinfo.image_width = r.width;
  s.cinfo.image_height = r.height;
  s.cinfo.input_components = 3;
  s.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  if (r.x_ppi != 0 && r.y_ppi != 0) {
    // The JFIF header holds 16 bits per axis.
    s.cinfo.density_unit = 1;
    s.cinfo.X_density = static_cast<UINT16>(std::min<uint32_t>(r.x_ppi, kJfifMaxDensity));
    s.cinfo.Y_density = static_cast<UINT16>(std::min<uint32_t>(r.y_ppi, kJfifMaxDensity));
  }
  jpeg_start_compress(&s.cinfo, TRUE);
  while (s.cinfo.next_scanline < s.cinfo.image_height) {
    auto row = const_cast<JSAMPROW>(&r.rgb[size_t{s.cinfo.next_scanline} * r.width * 3]);
    jpeg_write_scanlines(&s.cinfo, &row, 1);
  }
  jpeg_finish_compress(&s.cinfo);
  return true;
}

}  // namespace

DecodeResult decode_jpeg_image(std::string_view bytes) {
  const DecodeFailure unreadable{DecodeFault::kUnreadable};
  JpegReadSession s;
  if (!jpeg_read_header_step(s, bytes)) return std::unexpected(unreadable);
  if (auto bad = check_declared_size(s.cinfo.image_width, s.cinfo.image_height)) {
    return std::unexpected(*bad);
  }
  try {
    if (!jpeg_read_pixels_step(s)) return std::unexpected(unreadable);
  } catch (const std::bad_alloc&) {
    return std::unexpected(unreadable);
  }
  DecodedImage d;
  d.orientation = s.orientation;
  d.raster.x_ppi = s.x_ppi;
  d.raster.y_ppi = s.y_ppi;
  d.raster.width = s.cinfo.output_width;
  d.raster.height = s.cinfo.output_height;
  if (s.cmyk) {
    cmyk_to_rgb(s.samples, s.cinfo.saw_Adobe_marker != 0, d.raster.rgb);
  } else {
    d.raster.rgb = std::move(s.samples);
  }
  return d;
}

std::optional<std::string> encode_jpeg(const Raster& raster, int quality) {
  if (raster.width == 0 || raster.height == 0 ||
      raster.rgb.size() != size_t{raster.width} * raster.height * 3) {
    return std::nullopt;
  }
  JpegWriteSession s;
  if (!jpeg_write_step(s, raster, quality) || s.out == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(s.out), s.out_size);
}

}  // namespace velmora::ocrhelper
