// The image requests of the OCR helper: DECODE (any supported image file to an upright PNG over
// white), ENCODE (a PNG to a named format) and ENCODEPAGES (PNG pages to one multi-page TIFF). Each
// writes its whole reply (success or error reply) and returns false only when writing failed.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/framing.h"

namespace velmora::ocrhelper {

// The largest picture area, in pixels, that DECODE accepts (160 Mpx); the declared size is checked
// against it before any pixels are decoded. PNG payloads of the other requests obey it too, so no
// request allocates a bitmap sized by a hostile header.
inline constexpr uint64_t kMaxDecodePixels = 160ULL * 1048576;
inline constexpr uint64_t kMaxDecodeMegapixels = kMaxDecodePixels / 1048576;

[[nodiscard]] bool decode_to_png(std::string_view bytes, helper::FrameWriter& out);
[[nodiscard]] bool encode_from_png(std::string_view png, std::string_view format,
                                   helper::FrameWriter& out);
[[nodiscard]] bool encode_pages_from_pngs(std::string_view payload, std::string_view format,
                                          helper::FrameWriter& out);

}  // namespace velmora::ocrhelper
