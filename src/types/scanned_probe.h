// The per-page measures behind the scanned-page decision, shared by the PDF layer that computes them and the
// OCR feed and run that decide with them. The thresholds of the decision are the caller's.
#pragma once

#include <cstdint>

namespace velmora::types {

struct ScannedProbe {
  uint64_t page_chars = 0;         // characters of the trimmed plain text
  uint64_t image_draws = 0;        // image draws, inline and XObject, forms included
  uint64_t dark_glyph_shapes = 0;  // glyph outlines filled in dark colours as vector shapes
  float image_fraction = 0;        // page share of the largest image without a text layer, 0 to 1
  float invisible_ratio = 0;       // share of text operators in render mode 3
  float replacement_ratio = 0;     // share of U+FFFD in the plain text
  float font_replacement_max = 0;  // largest U+FFFD share of one font with at least 8 characters
  friend bool operator==(const ScannedProbe&, const ScannedProbe&) = default;
};

}  // namespace velmora::types
