/*
 * Builds the turned picture in a second buffer by visiting each output pixel and looking up the
 * stored pixel that belongs there.
 */
#include "codecs/raster_ops.h"

#include <cstddef>

namespace velmora::ocrhelper {

Raster apply_exif_orientation(Raster in, uint16_t code) {
  // Code 1 and out-of-range codes move the input's buffer through without copying pixels.
  if (code < 2 || code > 8) return in;
  const size_t w = in.width;
  const size_t h = in.height;
  const bool swap = code >= 5;
  Raster out;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.rgb.resize(in.rgb.size());
  out.x_ppi = swap ? in.y_ppi : in.x_ppi;
  out.y_ppi = swap ? in.x_ppi : in.y_ppi;
  const size_t ow = out.width;
  const size_t oh = out.height;
  for (size_t y = 0; y < oh; ++y) {
    for (size_t x = 0; x < ow; ++x) {
      // The stored pixel that lands on (x, y) of the upright picture.
      size_t sx = x;
      size_t sy = y;
      switch (code) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        // With a stored 3x2 picture, output (0, 0) reads sx 0, sy 1: the bottom-left pixel becomes
        // top-left.
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      // The source index steps by the stored width w, the destination by ow; they differ once the
      // axes swap.
      const uint8_t* src = &in.rgb[(sy * w + sx) * 3];
      uint8_t* dst = &out.rgb[(y * ow + x) * 3];
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return out;
}

}  // namespace velmora::ocrhelper
