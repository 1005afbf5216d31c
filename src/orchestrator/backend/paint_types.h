// The values of page painting: the rectangles handed in, the per-page results and the edited
// rectangles the editor path checks for surviving text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::engine {

// One rectangle to paint, in the page's canonical frame (origin top-left, y downwards).
struct PaintRect {
  uint32_t page = 0;
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  // How the removal band is narrowed when the caller asks for the shrink:
  // 0 vertically, 1 horizontally, any other value not at all.
  uint8_t shrink = 0;
  friend bool operator==(const PaintRect&, const PaintRect&) = default;
};

// What painting did to one page.
struct PagePaintResult {
  uint32_t page = 0;
  size_t painted = 0;      // the page's valid rectangles
  bool rewritten = false;  // the content surgery rewrote the page
  // Pattern cells or mask groups were cut in place: any other page that draws them shows less too.
  bool containers_cut = false;
  friend bool operator==(const PagePaintResult&, const PagePaintResult&) = default;
};

// A rectangle the user drew in the editor, with the text it was meant to cover.
struct EditedRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  uint32_t page = 0;
  std::string text;
  friend bool operator==(const EditedRect&, const EditedRect&) = default;
};

}  // namespace velmora::engine
