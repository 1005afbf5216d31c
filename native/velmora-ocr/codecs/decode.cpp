// DECODE: any supported image file to an upright PNG over white. The format is told by its magic
// bytes; each format's reader checks the declared size before decoding pixels (image_decoders.h),
// the EXIF orientation is applied here once, and nothing is written until the whole reply is
// ready, so a failure never follows part of a success reply.
#include "codecs/codecs.h"

#include <cstring>
#include <string>

#include "codecs/image_decoders.h"
#include "codecs/png_io.h"
#include "codecs/raster_ops.h"

namespace velmora::ocrhelper {
namespace {

enum class SniffedFormat { kUnknown, kPng, kJpeg, kTiff, kHeif };

bool starts_with_bytes(std::string_view d, const char* magic, size_t n) {
  return d.size() >= n && std::memcmp(d.data(), magic, n) == 0;
}

// An ISO base media file whose `ftyp` box names a HEIF or AVIF brand, major or compatible.
bool has_heif_brand(std::string_view d) {
  static constexpr const char* kHeifBrands[] = {"heic", "heix", "hevc", "heim", "heis",
                                                "hevm", "hevs", "mif1", "msf1", "avif",
                                                "avis"};
  if (d.size() < 16 || d.substr(4, 4) != "ftyp") return false;
  const auto u = [&d](size_t i) { return static_cast<uint8_t>(d[i]); };
  const size_t box = size_t{u(0)} << 24 | size_t{u(1)} << 16 | size_t{u(2)} << 8 | u(3);
  if (box < 16 || box > d.size()) return false;
  // Major brand at 8, minor version at 12, compatible brands from 16 to the end of the box.
  for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
    const std::string_view brand = d.substr(at, 4);
    for (const char* b : kHeifBrands) {
      if (brand == b) return true;
    }
  }
  return false;
}

SniffedFormat sniff_image_format(std::string_view d) {
  if (starts_with_bytes(d, "\x89PNG\r\n\x1a\n", 8)) return SniffedFormat::kPng;
  if (starts_with_bytes(d, "\xFF\xD8\xFF", 3)) return SniffedFormat::kJpeg;
  if (starts_with_bytes(d, "II*\0", 4) || starts_with_bytes(d, "MM\0*", 4)) {
    return SniffedFormat::kTiff;
  }
  if (has_heif_brand(d)) return SniffedFormat::kHeif;
  return SniffedFormat::kUnknown;
}

DecodeResult decode_sniffed(std::string_view bytes) {
  switch (sniff_image_format(bytes)) {
    case SniffedFormat::kPng: return decode_png_image(bytes);
    case SniffedFormat::kJpeg: return decode_jpeg_image(bytes);
    case SniffedFormat::kTiff: return decode_tiff_image(bytes);
    case SniffedFormat::kHeif: return decode_heif_image(bytes);
    case SniffedFormat::kUnknown: break;
  }
  return std::unexpected(DecodeFailure{DecodeFault::kUnreadable});
}

std::string decode_failure_message(const DecodeFailure& f, size_t byte_count) {
  switch (f.fault) {
    case DecodeFault::kMultiImage:
      return "DECODE: IMAGE_MULTI_IMAGE " + std::to_string(f.pictures);
    case DecodeFault::kNoDimensions:
      return "DECODE: image declares no usable pixel dimensions";
    case DecodeFault::kTooLarge:
      return "DECODE: image too large: " + std::to_string(f.width) + "x" +
             std::to_string(f.height) + " px exceeds the " +
             std::to_string(kMaxDecodeMegapixels) + " Mpx ceiling";
    case DecodeFault::kUnreadable: break;
  }
  return "DECODE: could not decode image (" + std::to_string(byte_count) + " bytes)";
}

}  // namespace

bool decode_to_png(std::string_view bytes, helper::FrameWriter& out) {
  DecodeResult decoded = decode_sniffed(bytes);
  if (!decoded) return out.emit_error(decode_failure_message(decoded.error(), bytes.size()));
  const Raster upright =
      apply_exif_orientation(std::move(decoded->raster), decoded->orientation);
  const std::optional<std::string> png = write_png(upright);
  if (!png) return out.emit_error("DECODE: PNG encode failed");
  return out.emit_line("PNG " + std::to_string(png->size()) + " " +
                       std::to_string(upright.width) + " " + std::to_string(upright.height)) &&
         out.emit_block(*png) && out.emit_line("END");
}

}  // namespace velmora::ocrhelper
