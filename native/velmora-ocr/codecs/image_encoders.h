// The per-format writers behind ENCODE and ENCODEPAGES. Each takes finished 8-bit RGB rasters
// and returns the file's bytes; the request checks and replies belong to encode.cpp.
#pragma once

#include <expected>
#include <memory>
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

// The same file built one page at a time, so a caller decoding many pages holds only the page
// it is adding: each page is compressed into the file as it is added.
class TiffPagesEncoder {
 public:
  TiffPagesEncoder();
  ~TiffPagesEncoder();
  TiffPagesEncoder(const TiffPagesEncoder&) = delete;
  TiffPagesEncoder& operator=(const TiffPagesEncoder&) = delete;

  // False when libtiff could not open the file for writing (there is no encoder).
  [[nodiscard]] bool opened() const;
  // False when the page could not be written; the file is then unusable.
  [[nodiscard]] bool add_page(const Raster& page);
  // The file's bytes; the encoder is spent afterwards.
  [[nodiscard]] std::expected<std::string, EncodeFault> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::ocrhelper
