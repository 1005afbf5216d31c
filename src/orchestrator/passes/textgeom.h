// The positioned text runs of a page as every pass sees them: the flat-text spans and their
// per-character boxes, with the small box measures the geometry code keeps asking for.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/text/stext.h"

namespace velmora::engine {

// One positioned run of page text: text, font, per-character boxes, its char and byte ranges in
// the page flat text, its box (`bbox`) and font size. OCR spans carry no character boxes.
using FlatSpan = pdf::stext::PureFlatSpan;
// One character of a span: byte offset in the flat text and its box (x0, x1, y0, y1).
using CharBox = pdf::stext::FlatChar;
using SpanBox = pdf::stext::SpanBox;
// A page's flat text and its spans in reading order.
using FlatText = pdf::stext::FlatText;

// One page's flat text, held once: copies share the one reading. The spine hands its pages to the
// address memo and to the context's page cache, which keep them for most of a run; each would
// otherwise hold a copy of every page.
struct SharedPageText {
  SharedPageText(uint64_t page_index, std::string text, std::vector<FlatSpan> spans)
      : page(page_index),
        flat(std::make_shared<const FlatText>(FlatText{std::move(text), std::move(spans)})) {}

  [[nodiscard]] const std::string& text() const { return flat->text; }
  [[nodiscard]] const std::vector<FlatSpan>& spans() const { return flat->spans; }

  uint64_t page = 0;                     // from 0
  std::shared_ptr<const FlatText> flat;  // never null
};

[[nodiscard]] inline float span_width(const FlatSpan& s) { return s.bbox.x1 - s.bbox.x0; }
[[nodiscard]] inline float span_height(const FlatSpan& s) { return s.bbox.y1 - s.bbox.y0; }

// True when all four coordinates are finite. A character with an all-NaN axis gives +inf/-inf
// edges, and NaN compares false everywhere, so boxes are checked before any size test.
[[nodiscard]] inline bool box_is_finite(const SpanBox& b) {
  return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1);
}
[[nodiscard]] inline bool char_is_finite(const CharBox& c) {
  return std::isfinite(c.x0) && std::isfinite(c.y0) && std::isfinite(c.x1) && std::isfinite(c.y1);
}

}  // namespace velmora::engine
