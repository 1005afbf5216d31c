// The JPEG step. The frame header is found by walking the marker segments ourselves, so that the
// size checks run before libjpeg sees the data; libjpeg then decodes under an allocation limit
// with an error manager that jumps back instead of exiting. Everything libjpeg touches lives in
// one session object outside the function that calls setjmp, so no local changes across the jump.
// CMYK and YCCK come out of libjpeg as CMYK; Adobe's writers store those inverted (255 is no ink),
// which the APP14 marker tells, and the step turns them into RGB as the colour-space module does.
#include "pdf/images/codec_steps.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <optional>

#include "pdf/images/codec.h"
#include "types/checked.h"

namespace velmora::pdf::images::codec {
namespace {

struct JpegFrameHeader {
  uint64_t height = 0;
  uint64_t width = 0;
  uint64_t components = 0;
};

bool jpeg_standalone_marker(uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

bool jpeg_frame_marker(uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The first frame header (SOF0 to SOF15) of the data; nullopt when the marker structure breaks
// or a scan starts before it.
std::optional<JpegFrameHeader> find_jpeg_frame_header(std::string_view d) {
  auto at = [&d](size_t i) { return static_cast<uint8_t>(d[i]); };
  const size_t n = d.size();
  if (n <= 3 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
  size_t pos = 2;
  while (true) {
    if (pos + 1 >= n || at(pos) != 0xFF) return std::nullopt;
    size_t p = pos + 1;
    while (p < n && at(p) == 0xFF) ++p;  // fill bytes
    if (p >= n) return std::nullopt;
    const uint8_t code = at(p++);
    if (jpeg_standalone_marker(code)) {
      if (p + 2 > n) return std::nullopt;
      pos = p;
      continue;
    }
    if (p + 2 > n) return std::nullopt;
    const size_t len = size_t{at(p)} << 8 | at(p + 1);
    if (len < 2 || len > n - p) return std::nullopt;
    if (jpeg_frame_marker(code)) {
      if (len < 8) return std::nullopt;
      return JpegFrameHeader{uint64_t{at(p + 3)} << 8 | at(p + 4),
                             uint64_t{at(p + 5)} << 8 | at(p + 6), at(p + 7)};
    }
    if (code == 0xDA) return std::nullopt;
    pos = p + len;
    if (pos + 2 > n) return std::nullopt;
  }
}

struct JpegJumpError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_jump_to_caller(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegJumpError*>(cinfo->err)->jump, 1);
}
// Warnings (a truncated scan filled with grey) and trace lines are not printed.
void jpeg_silent_message(j_common_ptr, int) {}
void jpeg_silent_output(j_common_ptr) {}

// What one decode needs; owned by decode_dct, filled by run_jpeg_decoder.
struct JpegSession {
  jpeg_decompress_struct cinfo{};
  JpegJumpError err{};
  bool created = false;
  bool too_large = false;
  bool decoded = false;
  std::string pixels;
  J_COLOR_SPACE out_space = JCS_UNKNOWN;
  uint64_t width = 0;
  uint64_t height = 0;
  bool adobe = false;

  JpegSession() = default;
  JpegSession(const JpegSession&) = delete;
  JpegSession& operator=(const JpegSession&) = delete;
  ~JpegSession() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

J_COLOR_SPACE jpeg_output_space(J_COLOR_SPACE stored) {
  switch (stored) {
    case JCS_GRAYSCALE:
      return JCS_GRAYSCALE;
    case JCS_CMYK:
    case JCS_YCCK:
      return JCS_CMYK;
    default:
      return JCS_RGB;
  }
}

// Reads the headers, checks the output size against kMaxJpegDecodeBytes before anything is
// allocated for it, and decodes under the limit the output leaves. Sets s.decoded on success,
// s.too_large when the output alone passes the bound; a libjpeg error leaves both false.
void run_jpeg_decoder(JpegSession& s, std::string_view data) {
  s.cinfo.err = jpeg_std_error(&s.err.mgr);
  s.err.mgr.error_exit = jpeg_jump_to_caller;
  s.err.mgr.emit_message = jpeg_silent_message;
  s.err.mgr.output_message = jpeg_silent_output;
  if (setjmp(s.err.jump) == 0) {
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&s.cinfo, TRUE);
    s.adobe = s.cinfo.saw_Adobe_marker != 0;
    s.cinfo.out_color_space = jpeg_output_space(s.cinfo.jpeg_color_space);
    jpeg_calc_output_dimensions(&s.cinfo);
    const auto row = types::checked_mul<uint64_t>(s.cinfo.output_width,
                                                  static_cast<uint64_t>(s.cinfo.output_components));
    const auto bytes =
        row ? types::checked_mul<uint64_t>(*row, s.cinfo.output_height) : std::nullopt;
    if (!bytes || *bytes > kMaxJpegDecodeBytes) {
      s.too_large = true;
    } else {
      // libjpeg's big buffers (a progressive image's coefficients) count against this; past it
      // they would need a backing store, which this build has not, and the decode fails.
      s.cinfo.mem->max_memory_to_use = static_cast<long>(kMaxJpegDecodeBytes - *bytes);
      jpeg_start_decompress(&s.cinfo);
      s.width = s.cinfo.output_width;
      s.height = s.cinfo.output_height;
      s.out_space = s.cinfo.out_color_space;
      s.pixels.assign(static_cast<size_t>(*bytes), '\0');
      while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW r =
            reinterpret_cast<JSAMPROW>(s.pixels.data() + size_t{s.cinfo.output_scanline} * *row);
        jpeg_read_scanlines(&s.cinfo, &r, 1);
      }
      s.decoded = true;
    }
  }
}

// CMYK pixels into RGB in place (the RGB triple of pixel i lands at 3i, never past 4i).
void jpeg_cmyk_to_rgb(std::string& px, bool inverted) {
  const size_t pixels = px.size() / 4;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t c[4];
    for (size_t k = 0; k < 4; ++k) {
      const uint32_t v = static_cast<uint8_t>(px[4 * i + k]);
      c[k] = inverted ? 255 - v : v;
    }
    for (size_t k = 0; k < 3; ++k) {
      px[3 * i + k] = static_cast<char>((255 - c[k]) * (255 - c[3]) / 255);
    }
  }
  px.resize(pixels * 3);
}

}  // namespace

std::expected<RasterImage, ImageError> decode_dct(const Document& doc, const Stream& image,
                                                  uint64_t width, uint64_t height,
                                                  std::span<const std::string> transport,
                                                  bool white_fill) {
  auto data = transport_decode(doc, image.dict, image.data, transport, kCodecTransportBound);
  if (!data) return std::unexpected(data.error());
  const std::optional<JpegFrameHeader> frame = find_jpeg_frame_header(*data);
  if (!frame) return std::unexpected(ImageError("jpeg frame header unreadable"));
  if (frame->height != height || frame->width != width) {
    return std::unexpected(ImageError("jpeg dims disagree with dict"));
  }
  const auto pixels = types::checked_mul<uint64_t>(width, height);
  const auto raster =
      pixels ? types::checked_mul<uint64_t>(*pixels, std::max<uint64_t>(frame->components, 3))
             : std::nullopt;
  if (!raster || *raster > kMaxJpegRasterBytes) {
    return std::unexpected(ImageError("jpeg raster too large"));
  }

  JpegSession s;
  run_jpeg_decoder(s, *data);
  if (!s.decoded) return std::unexpected(ImageError("jpeg decode failed"));
  if (s.width != width || s.height != height) {
    return std::unexpected(ImageError("jpeg dims disagree with dict"));
  }
  RasterImage out;
  out.width = width;
  out.height = height;
  out.bits_per_component = 8;
  if (s.out_space == JCS_GRAYSCALE) {
    out.kind = RasterKind::kGray;
    out.components = 1;
  } else {
    if (s.out_space == JCS_CMYK) jpeg_cmyk_to_rgb(s.pixels, s.adobe);
    out.kind = RasterKind::kRgb8;
    out.components = 3;
  }
  out.samples = std::move(s.pixels);
  out.fill.assign(static_cast<size_t>(out.components), white_fill ? 255 : 0);
  return out;
}

}  // namespace velmora::pdf::images::codec
