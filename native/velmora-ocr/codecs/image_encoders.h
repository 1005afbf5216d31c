// The per-format writers behind ENCODE and ENCODEPAGES. Each takes finished 8-bit RGB rasters
// and returns the file's bytes; the request checks and replies belong to encode.cpp.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "codecs/raster.h"

namespace velmora::ocrhelper {

enum class EncodeFault {
  kNoEncoder,  // the library offers no encoder for the format on this machine
  kFailed,     // the encoder refused the picture or failed midway
};

// A baseline JPEG of the given quality (0-100); nothing when libjpeg fails.
[[nodiscard]] std::optional<std::string> encode_jpeg(const Raster& raster, int quality);

// A HEIC file (HEVC, lossy at the given quality, 0-100) holding the one picture.
[[nodiscard]] std::expected<std::string, EncodeFault> encode_heic(const Raster& raster,
                                                                  int quality);

// A TIFF file with one LZW-compressed 8-bit RGB directory per raster, in order.
[[nodiscard]] std::expected<std::string, EncodeFault> encode_tiff(
    std::span<const Raster* const> pages);

}  // namespace velmora::ocrhelper
