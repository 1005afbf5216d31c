#include "pdf/images/scrub.h"

namespace velmora::pdf::images {

PixelScrubOutcome scrub_image_pixels(const Document&, ObjectId, const Mat3&, const paint::Rect&,
                                     std::span<const paint::Rect>) {
  return scrub_outcome::Unscrubbable{"NOT_BUILT: scrub_image_pixels is not built yet"};
}

std::optional<PixelBlock> rect_to_rows(const paint::Rect&, const Mat3&, uint64_t, uint64_t) {
  return std::nullopt;
}

}  // namespace velmora::pdf::images
