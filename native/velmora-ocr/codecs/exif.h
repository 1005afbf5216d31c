// The orientation tag of an EXIF block, read by a small bounds-checked walk of its TIFF header
// and first directory. Only tag 274 is looked at; everything else in the block is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace velmora::ocrhelper {

// The orientation value (tag 274 in IFD0) of an EXIF block: the TIFF structure, optionally led
// by the "Exif\0\0" identifier of a JPEG APP1 segment. Nothing when the block is malformed or
// carries no such tag. Never reads outside the span.
[[nodiscard]] std::optional<uint16_t> exif_orientation(std::span<const uint8_t> block);

}  // namespace velmora::ocrhelper
