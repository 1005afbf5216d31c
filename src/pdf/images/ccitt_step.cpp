#include "pdf/images/codec_steps.h"

namespace velmora::pdf::images::codec {

std::expected<RasterImage, ImageError> decode_ccitt(const Document&, const Stream&, uint64_t,
                                                    uint64_t, std::span<const std::string>, size_t,
                                                    bool) {
  return std::unexpected(ImageError("NOT_BUILT: decode_ccitt is not built yet"));
}

}  // namespace velmora::pdf::images::codec
