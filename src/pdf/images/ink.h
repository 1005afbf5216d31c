// How the ink of an image is laid out, for the signature-ink scan: the box
// that holds it, its share, how much of the image is nearly full lines and
// whether it frames the image. Ink is every pixel that differs clearly from
// the most common colour; what counts as a signature is the caller's call.
#pragma once

#include <cstdint>
#include <optional>

#include "pdf/objmodel/document.h"

namespace velmora::pdf::images {

struct RasterImage;  // raster.h

// Images above this many pixels are not decoded for statistics.
inline constexpr int64_t kMaxInkPixels = 8'000'000;
// The sampling grid's step keeps it near this many pixels.
inline constexpr double kInkTargetSamples = 250'000.0;
// A component further than this share of the largest sample value from the
// background's is ink.
inline constexpr double kInkTolerance = 0.3;
// A sampled row or column with at least this share of ink is a full line.
inline constexpr double kInkFullLine = 0.8;
// The edge band of the frame test, as a share of the sampled lines; used
// only with at least kInkFrameMinLines of them.
inline constexpr double kInkFrameBand = 0.12;
inline constexpr uint64_t kInkFrameMinLines = 6;

// The box of the ink as fractions of width and height, y from the top row.
struct InkBox {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  friend bool operator==(const InkBox&, const InkBox&) = default;
};

struct InkStats {
  std::optional<InkBox> ink_box;  // none when no ink was found
  double ink_fraction = 0;        // ink pixels / sampled pixels
  double line_fraction = 0;       // the larger share of full sampled columns or rows
  bool framed = false;            // full lines near both opposite edges
  friend bool operator==(const InkStats&, const InkStats&) = default;
};

// The statistics of image object (num, gen): of its soft mask when it has
// one that shows ink, of the image itself otherwise. None for anything that
// cannot be looked up, sized or decoded. Never fails.
[[nodiscard]] std::optional<InkStats> ink_stats_for_image(const Document& doc, uint32_t num,
                                                          uint16_t gen);

// The statistics of one decoded raster; none for a shape it cannot read.
// The background is the most common quantised colour; among equally common
// ones the first met in scan order wins, so the answer is the same on every
// run. Never fails.
[[nodiscard]] std::optional<InkStats> ink_stats_of_raster(const RasterImage& raster);

}  // namespace velmora::pdf::images
