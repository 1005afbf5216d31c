// The reading work of the OCR helper: the words of a page raster (IMAGE) and the orientation of a
// page raster (ORIENT), over Tesseract with a Hunspell spell check for orientation scores. Each
// writes its whole reply and returns false only when writing failed.
#pragma once

#include <string_view>

#include "common/framing.h"

namespace velmora::ocrhelper {

// Loads the recognizer and the spelling dictionary once for the process, so the first request
// does not pay for it. A recognizer that cannot be loaded is logged and loaded again on the next
// request.
void init_recognition();

// Releases the recognizer; called once before the program returns (see TessReader::end).
void end_recognition();

[[nodiscard]] bool serve_image(std::string_view png, helper::FrameWriter& out);
[[nodiscard]] bool serve_orient(std::string_view png, helper::FrameWriter& out);

}  // namespace velmora::ocrhelper
