// The grey-level copy of the page raster read last, and the measured ink of one text line in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::engine {

// The measured ink of one text line, in points (y downwards). bot is the bottom edge of the lowest
// ink row. A clipped side reaches its edge of the measuring window while the raster goes on.
struct LineInk {
  float top = 0;
  float bot = 0;
  bool top_clipped = false;
  bool bot_clipped = false;
  friend bool operator==(const LineInk&, const LineInk&) = default;
};

struct InkMap {
  std::string gray;  // one byte a pixel, rows from the top; 0 black, 255 white
  size_t width = 0;
  size_t height = 0;
  float px_per_pt = 0;  // dpi / 72

  // The raster composited over white and turned grey; nothing when the PNG does not decode, or
  // for dpi 0 or an empty picture.
  [[nodiscard]] static std::optional<InkMap> from_png(std::string_view png, uint32_t dpi);

  // The ink of the text line under the word box (points), searching `pad` points above and below
  // it; nothing when the box lies off the raster or its window holds no ink run.
  [[nodiscard]] std::optional<LineInk> line_ink_extent(float left, float right, float top,
                                                       float bottom, float pad) const;
};

}  // namespace velmora::engine
