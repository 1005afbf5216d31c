// One word read by OCR, in page space: points, origin at the top-left corner of the page raster,
// y downwards. The readers convert the recognizer's pixels with 72 / dpi as they read them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace velmora::engine {

struct OcrWord {
  std::string text;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float confidence = 0;
  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

// A rectangle x0, y0, x1, y1 in the frame of OcrWord boxes.
using OcrRect = std::array<float, 4>;

namespace ocr {

// The reading order of OCR words: indices sorted stably by the vertical centre (top + bottom) / 2,
// then by left. A comparison that meets a NaN counts as equal, so such words keep their input
// order.
[[nodiscard]] std::vector<size_t> word_order(std::span<const OcrWord> words);
// The same order applied to a subset of indices (kept stable among equals).
void sort_by_word_order(std::span<const OcrWord> words, std::vector<size_t>& indices);

}  // namespace ocr
}  // namespace velmora::engine
