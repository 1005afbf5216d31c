// The positioned text runs of a page as every pass sees them: the flat-text spans and their
// per-character boxes, with the small box measures the geometry code keeps asking for.
#pragma once

#include <cmath>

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
