// PNG decoding over libpng's memory reader: a file's bytes in, a decoded picture of 8-bit samples
// out (grey or RGB, with alpha when the file has any transparency). Flattening the picture is
// flatten_rgb.h's.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orchestrator/imagetier/flatten_rgb.h"

namespace velmora::engine::imagetier {

// The picture in `png`: palette and low-depth files expanded, 16-bit samples reduced to 8 bits,
// a tRNS chunk read as alpha. Fails with libpng's own message, or with "png: {w} x {h} pixels is
// past the raster limit" for a picture larger than the render helper may produce.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_png(std::string_view png);

}  // namespace velmora::engine::imagetier
