#include "pdf/images/codec_steps.h"

namespace velmora::pdf::images::codec {

std::expected<RasterImage, ImageError> decode_jbig2(const Document&, const Stream&, uint64_t,
                                                    uint64_t, std::span<const std::string>, bool) {
  return std::unexpected(ImageError("NOT_BUILT: decode_jbig2 is not built yet"));
}

}  // namespace velmora::pdf::images::codec
