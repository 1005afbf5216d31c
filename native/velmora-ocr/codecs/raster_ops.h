// Pixel work shared by the decoders: compositing onto white and the eight EXIF orientations.
#pragma once

#include <cstdint>

#include "codecs/raster.h"

namespace velmora::ocrhelper {

// One channel value c with straight (unassociated) alpha a laid over white.
[[nodiscard]] inline uint8_t over_white(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// One channel value c with premultiplied (associated) alpha a laid over white.
[[nodiscard]] inline uint8_t premultiplied_over_white(uint8_t c, uint8_t a) {
  const unsigned v = unsigned{c} + 255u - a;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// The picture turned upright for an EXIF orientation code: 2 mirrors, 3 turns half round,
// 4 flips, 5 transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a quarter
// counter-clockwise. Codes 5 to 8 swap width and height (and the two resolutions). Any other code
// returns the picture as is.
[[nodiscard]] Raster apply_exif_orientation(Raster raster, uint16_t code);

}  // namespace velmora::ocrhelper
