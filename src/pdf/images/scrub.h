// The pixel scrub of one image draw: which samples of the drawn image land
// under the removal rectangles, and a new image stream (and new mask
// streams) in which they hold the fill value. The caller stores what comes
// back as new objects; the document is never changed here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/content/mat3.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/object.h"
#include "pdf/surgery/geom.h"

namespace velmora::pdf::images {

// Columns c0 <= column < c1 and rows r0 <= row < r1, row 0 at the top.
struct PixelBlock {
  uint64_t c0 = 0;
  uint64_t r0 = 0;
  uint64_t c1 = 0;
  uint64_t r1 = 0;
  friend bool operator==(const PixelBlock&, const PixelBlock&) = default;
};

// Width and height of the black stand-in for an image whose samples cannot
// be decoded: each 1 to 2^20, and at most 2^30 samples in all.
inline constexpr int64_t kMaxBlackSide = int64_t{1} << 20;
inline constexpr int64_t kMaxBlackSamples = int64_t{1} << 30;

// Determinant below which a draw matrix counts as degenerate.
inline constexpr double kMinDrawDeterminant = 1e-12;

// How far (in pixels) a rectangle edge must reach past a pixel boundary
// before it takes in the neighbouring pixel.
inline constexpr double kPixelEdgeSlack = 0.001;

namespace scrub_outcome {
// No rectangle changes any sample.
struct NoOverlap {
  friend bool operator==(const NoOverlap&, const NoOverlap&) = default;
};
// One rectangle holds the whole drawn image: the draw is to be removed.
struct InsideRect {
  friend bool operator==(const InsideRect&, const InsideRect&) = default;
};
// The draw cannot be scrubbed safely and is to be removed; `reason` is a
// short fixed text.
struct Unscrubbable {
  std::string reason;
  friend bool operator==(const Unscrubbable&, const Unscrubbable&) = default;
};
// The samples under the rectangles were filled.
struct Scrubbed {
  // The new image; none when only the masks of a 1x1 image were scrubbed.
  std::optional<Stream> image;
  // (existing mask, its scrubbed replacement), soft mask first.
  std::vector<std::pair<ObjectId, Stream>> masks;
  // Short fixed texts, in the order they arose.
  std::vector<std::string> notes;
  // One rectangle per pixel block filled in the image itself, widened by a
  // pixel, in the drawing stream's space.
  std::vector<paint::Rect> areas;
  friend bool operator==(const Scrubbed&, const Scrubbed&) = default;
};
}  // namespace scrub_outcome

using PixelScrubOutcome = std::variant<scrub_outcome::NoOverlap, scrub_outcome::InsideRect,
                                       scrub_outcome::Unscrubbable, scrub_outcome::Scrubbed>;

// Scrubs the draw of image `image` with `matrix` (the unit square to the
// drawing stream's space; `box` its mapped bounds) under `rects` (that
// space). Never fails: every case it cannot handle safely is Unscrubbable.
[[nodiscard]] PixelScrubOutcome scrub_image_pixels(const Document& doc, ObjectId image,
                                                   const Mat3& matrix, const paint::Rect& box,
                                                   std::span<const paint::Rect> rects);

// The pixel block of a W x H image that `rect` reaches by more than
// kPixelEdgeSlack, with `inverse` mapping the drawing stream's space to the
// image's unit square; none when it reaches no whole-pixel block.
[[nodiscard]] std::optional<PixelBlock> rect_to_rows(const paint::Rect& rect, const Mat3& inverse,
                                                     uint64_t width, uint64_t height);

}  // namespace velmora::pdf::images
