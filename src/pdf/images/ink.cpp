#include "pdf/images/ink.h"

namespace velmora::pdf::images {

// Not built yet: no statistics is the answer the caller treats as "no usable ink".
std::optional<InkStats> ink_stats_for_image(const Document&, uint32_t, uint16_t) {
  return std::nullopt;
}

std::optional<InkStats> ink_stats_of_raster(const RasterImage&) { return std::nullopt; }

}  // namespace velmora::pdf::images
