// PNG decoding over libpng's memory reader: a file's bytes in, a decoded picture of 8-bit samples
// out (grey or RGB, with alpha when the file has any transparency); and the resolution a PNG
// declares (its pHYs chunk), read and replaced on the bytes as they stand. Flattening the picture
// is flatten_rgb.h's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orchestrator/imagetier/flatten_rgb.h"

namespace velmora::engine::imagetier {

// The picture in `png`: palette and low-depth files expanded, 16-bit samples reduced to 8 bits,
// a tRNS chunk read as alpha. Fails with libpng's own message, or with "png: {w} x {h} pixels is
// past the raster limit" for a picture larger than the render helper may produce.
[[nodiscard]] std::expected<DecodedImage, std::string> decode_png(std::string_view png);

// A resolution in whole pixels per inch, across and down.
struct PngDensity {
  uint32_t x = 0;
  uint32_t y = 0;
  friend bool operator==(const PngDensity&, const PngDensity&) = default;
};

// The resolution of the pHYs chunk before the first IDAT, when it is in pixels per metre (turned
// to the nearest whole pixels per inch) and neither axis rounds to 0; nothing otherwise (no such
// chunk, the aspect-ratio-only unit, bytes that are no PNG). Never fails.
[[nodiscard]] std::optional<PngDensity> png_density(std::string_view png);

// The same PNG saying `density` (as the nearest whole pixels per metre) in one pHYs chunk just
// after IHDR; any pHYs chunk it had is left out. Bytes whose signature and IHDR are not a PNG's,
// or a density of 0 on either axis, come back unchanged. Never fails.
[[nodiscard]] std::string png_with_density(std::string_view png, PngDensity density);

}  // namespace velmora::engine::imagetier
