// Box coordinates: a page as stored, before its /Rotate, in its own user-space units, x to the
// right from the left edge of the media box and y upwards from its bottom edge. This is the
// geometry the editor's bars, word boxes and underlines are written in, and the one conversion
// between it and the page's canonical frame (cropped, turned, /UserUnit-scaled, top-left origin,
// y downwards). Reading the page's boxes is pagectm's; what is drawn where is left to others.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/pdf_error.h"
#include "pdf/text/pagectm.h"

namespace velmora::pdf::boxframe {

using pagectm::Rect4;

// One page's pair of maps between box coordinates and its canonical frame. A plain value.
struct BoxFrame {
  Mat3 to_frame;  // box coordinates -> canonical frame
  Mat3 to_box;    // canonical frame -> box coordinates
  // The media box's width and height in box coordinates; 0 and 0 when the page has no
  // readable /MediaBox (its frame then falls back to Letter, at the origin).
  double width = 0;
  double height = 0;
  bool has_media = false;
  uint32_t rotation = 0;  // the frame's: 0, 90, 180 or 270 degrees clockwise
};

// The maps for a page of this frame whose (inherited, corners ordered) media box is `media`;
// without one, box coordinates are the default user space. A frame whose matrix cannot be
// inverted (a /UserUnit of 0) maps every frame point to NaN. Never fails.
[[nodiscard]] BoxFrame box_frame_of(const pagectm::PageFrame& frame,
                                    const std::optional<Rect4>& media);

// The maps of the page at `index`. Fails only with pagectm::page_id's errors; every defect of
// the page's boxes, /Rotate or /UserUnit falls back as page_frame does.
[[nodiscard]] std::expected<BoxFrame, PdfRsError> page_box_frame(const Document& doc,
                                                                 uint32_t index);

// A point or rectangle moved between the two geometries. Rectangles come back with their corners
// ordered (x0 <= x1, y0 <= y1) whatever order they went in; a NaN coordinate stays NaN in the
// coordinate it lands on. Never fail.
[[nodiscard]] std::pair<double, double> point_to_box(const BoxFrame& f, double x, double y);
[[nodiscard]] std::pair<double, double> point_to_frame(const BoxFrame& f, double x, double y);
[[nodiscard]] Rect4 rect_to_box(const BoxFrame& f, const Rect4& canonical);
[[nodiscard]] Rect4 rect_to_frame(const BoxFrame& f, const Rect4& box);

}  // namespace velmora::pdf::boxframe
