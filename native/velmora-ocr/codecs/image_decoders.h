// The per-format readers behind DECODE. Each reads the declared size from the file's header,
// checks it against kMaxDecodePixels before any pixels are decoded, and hands back the picture
// flattened onto white together with the orientation still to apply (HEIF comes out turned by
// libheif and always says 1). Turning the picture and the reply belong to decode.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "codecs/raster.h"

namespace velmora::ocrhelper {

enum class DecodeFault {
  kUnreadable,    // the bytes are no file of the format, or its pixels fail to decode
  kMultiImage,    // a HEIF/AVIF file holding more than one picture (`pictures`)
  kNoDimensions,  // the header declares no positive width and height
  kTooLarge,      // width x height (`width`, `height`) exceeds kMaxDecodePixels
};

struct DecodeFailure {
  DecodeFault fault = DecodeFault::kUnreadable;
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t pictures = 0;
};

struct DecodedImage {
  Raster raster;
  uint16_t orientation = 1;  // EXIF code still to apply
};

using DecodeResult = std::expected<DecodedImage, DecodeFailure>;

// The declared size judged before decoding: a failure for a non-positive axis or an area over
// kMaxDecodePixels, nothing when the size may be decoded.
[[nodiscard]] std::optional<DecodeFailure> check_declared_size(int64_t width, int64_t height);

[[nodiscard]] DecodeResult decode_png_image(std::string_view bytes);
[[nodiscard]] DecodeResult decode_jpeg_image(std::string_view bytes);
[[nodiscard]] DecodeResult decode_tiff_image(std::string_view bytes);
[[nodiscard]] DecodeResult decode_heif_image(std::string_view bytes);

}  // namespace velmora::ocrhelper
