// The pixel work behind recognition: turning and mirroring a page raster in exact 90-degree steps
// (with the transform that maps the turned copy's pixels back to the raster as sent), shrinking a
// copy for the cheap passes, and the softened copy of a black-and-white page.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/raster.h"

namespace velmora::ocrhelper {

// 8-bit samples, rows from the top, `channels` (1 grey or 3 RGB) per pixel.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  std::vector<uint8_t> px;
};

[[nodiscard]] Picture picture_from_raster(Raster raster);

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  struct Point {
    double x, y;
  };
  [[nodiscard]] Point apply(double x, double y) const {
    return {a * x + c * y + tx, b * x + d * y + ty};
  }
  // This transform followed by `next`.
  [[nodiscard]] Affine then(const Affine& next) const;
  // Nothing when the transform is singular.
  [[nodiscard]] std::optional<Affine> inverted() const;
};

// A turned (and maybe mirrored) copy of a picture. `to_orig` maps the copy's pixel space to the
// source's; both spaces have their origin at the bottom-left corner with y up, so the transform
// reads as the rotation it undoes.
struct Oriented {
  Picture pic;
  Affine to_orig;
  double uw = 0;
  double uh = 0;
};

// A box in pixels, origin top-left, y down: left, top, width, height.
struct PixelBox {
  double x = 0, y = 0, w = 0, h = 0;
};

// The picture turned counter-clockwise by rot_deg (0, 90, 180 or 270; anything else gives
// nothing), after a horizontal flip when `mirror`. Every such turn is a permutation of the pixels,
// so nothing is resampled. Nothing also when the copy cannot be allocated.
[[nodiscard]] std::optional<Oriented> make_oriented(const Picture& pic, int rot_deg, bool mirror);

// A box of the oriented copy (origin top-left) as the axis-aligned box it covers in the source,
// whose height is source_height (origin top-left).
[[nodiscard]] PixelBox map_box(const Oriented& oriented, double source_height, PixelBox box);

// The picture itself when its longer side is at most max_dim, else a copy scaled down by area
// averaging so that its longer side is max_dim. `scale` receives copy size / source size.
[[nodiscard]] Picture downscaled(const Picture& pic, uint32_t max_dim, double* scale = nullptr);

// The grey values of the picture (Rec. 601 luma of RGB).
[[nodiscard]] std::vector<uint8_t> grey_values(const Picture& pic);

// Scanned fax pages are pure black and white, and the recognizer reads their jagged strokes
// worse than smooth ones. Grey values at or below kBilevelBlack are ink, at or above kBilevelWhite
// paper; a page is bilevel when it has ink and at most kBilevelMaxMidPerInk mid-grey pixels per ink
// pixel.
inline constexpr uint8_t kBilevelBlack = 8;
inline constexpr uint8_t kBilevelWhite = 247;
inline constexpr double kBilevelMaxMidPerInk = 0.02;

// A bilevel page's grey values blurred by the 3 x 3 kernel 1 2 1 / 2 4 2 / 1 2 1 (divisor 16,
// edges extended); nothing for a page that is not bilevel or not wider and taller than 2 pixels.
[[nodiscard]] std::optional<Picture> softened_if_bilevel(const Picture& pic);

// Faint print (grey ink on paper, or dark ink on grey paper) is read by the recognizer through one
// global threshold that any dark mark on the page (a stamp, a redaction bar) pulls below the ink,
// and the page then reads as blank. The levels are read off the grey histogram: the paper is the
// median level, and the ink the lightest clear peak of the levels darker than the paper by more
// than its noise. A page whose ink level is at least kFaintInkLevel is faint.
struct InkLevels {
  uint8_t ink = 0;
  uint8_t paper = 255;
};
inline constexpr uint8_t kFaintInkLevel = 64;
[[nodiscard]] std::optional<InkLevels> faint_ink_levels(const std::vector<uint8_t>& grey);

// The grey level at which Otsu's method splits the values (the last level of the darker class).
[[nodiscard]] int otsu_threshold(const std::vector<uint8_t>& grey);

// A faint page's grey values stretched so that its ink becomes black and its paper white (darker
// marks stay black); nothing for a page that is not faint, or whose Otsu threshold already lies
// above its ink.
[[nodiscard]] std::optional<Picture> stretched_if_faint(const Picture& pic);

}  // namespace velmora::ocrhelper
