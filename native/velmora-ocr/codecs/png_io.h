// PNG payloads in and out of the OCR helper.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codecs/raster.h"

namespace velmora::ocrhelper {

// The picture of a PNG payload (any bit depth, palette, grey, alpha) flattened onto opaque white
// as 8-bit RGB; nothing when the bytes are no PNG libpng can read.
[[nodiscard]] std::optional<Raster> read_png_payload(std::string_view bytes);

// The raster as an 8-bit RGB PNG; nothing when libpng fails.
[[nodiscard]] std::optional<std::string> write_png(const Raster& raster);

}  // namespace velmora::ocrhelper
