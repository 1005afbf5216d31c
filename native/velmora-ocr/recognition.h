// The reading work of the OCR helper: the words of a page raster (IMAGE) and the orientation of a
// page raster (ORIENT), over Tesseract with a Hunspell spell check for orientation scores. Each
// writes its whole reply and returns false only when writing failed.
#pragma once

#include <string_view>

#include "common/framing.h"

namespace velmora::ocrhelper {

[[nodiscard]] bool serve_image(std::string_view png, helper::FrameWriter& out);
[[nodiscard]] bool serve_orient(std::string_view png, helper::FrameWriter& out);

}  // namespace velmora::ocrhelper
