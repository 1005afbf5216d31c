// An 8-bit RGB picture laid over white, rows from the top: what the OCR helper reads and turns.
#pragma once

#include <cstdint>
#include <vector>

namespace velmora::ocrhelper {

struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
};

}  // namespace velmora::ocrhelper
