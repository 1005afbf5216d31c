#include "pdf/images/reencode.h"

#include <stdexcept>

namespace velmora::pdf::images::codec {

Stream reencode_flate(const Document&, const RasterImage&, const Dictionary&) {
  throw std::logic_error("NOT_BUILT: reencode_flate is not built yet");
}

std::string flate_compress(std::string_view) {
  throw std::logic_error("NOT_BUILT: flate_compress is not built yet");
}

void preserve_entries(const Document&, Dictionary&, const Dictionary&) {
  throw std::logic_error("NOT_BUILT: preserve_entries is not built yet");
}

std::optional<Stream> opaque_smask_like(const Document&, const Dictionary&) {
  throw std::logic_error("NOT_BUILT: opaque_smask_like is not built yet");
}

}  // namespace velmora::pdf::images::codec
