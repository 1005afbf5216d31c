// The image requests of the OCR helper: DECODE (any supported image file to an upright PNG over
// white), ENCODE (a PNG to a named format) and ENCODEPAGES (PNG pages to one multi-page TIFF). Each
// writes its whole reply (success or error reply) and returns false only when writing failed.
#pragma once

#include <string_view>

#include "common/framing.h"

namespace velmora::ocrhelper {

[[nodiscard]] bool decode_to_png(std::string_view bytes, helper::FrameWriter& out);
[[nodiscard]] bool encode_from_png(std::string_view png, std::string_view format,
                                   helper::FrameWriter& out);
[[nodiscard]] bool encode_pages_from_pngs(std::string_view payload, std::string_view format,
                                          helper::FrameWriter& out);

}  // namespace velmora::ocrhelper
