// Small grey rasters and word lists for the OCR page text tests: a white canvas with filled
// rectangles of one grey level, and words given by their box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orchestrator/ocr/inkmap.h"
#include "orchestrator/ocr/ocr_word.h"

namespace velmora::engine::ocr_test {

struct Canvas {
  size_t width = 0;
  size_t height = 0;
  std::string gray;
  Canvas(size_t w, size_t h) : width(w), height(h), gray(w * h, static_cast<char>(255)) {}
  // Fills columns x0..x1-1 of rows y0..y1-1 (clipped to the canvas).
  Canvas& fill(size_t x0, size_t y0, size_t x1, size_t y1, uint8_t level) {
    for (size_t y = y0; y < y1 && y < height; ++y) {
      for (size_t x = x0; x < x1 && x < width; ++x) gray[y * width + x] = static_cast<char>(level);
    }
    return *this;
  }
  // The same area half filled in a checkerboard, like letters: every row and every column of it
  // holds ink, but no column is a solid vertical stroke that would read as a table rule.
  Canvas& letters(size_t x0, size_t y0, size_t x1, size_t y1, uint8_t level = 0) {
    for (size_t y = y0; y < y1 && y < height; ++y) {
      for (size_t x = x0; x < x1 && x < width; ++x) {
        if ((x + y) % 2 == 0) gray[y * width + x] = static_cast<char>(level);
      }
    }
    return *this;
  }
  [[nodiscard]] InkMap map(float px_per_pt = 1.0f) const { return InkMap{gray, width, height, px_per_pt}; }
};

inline OcrWord word(std::string text, float left, float top, float right, float bottom) {
  return OcrWord{std::move(text), left, top, right, bottom, 1.0f};
}

}  // namespace velmora::engine::ocr_test
