#include "pdf/images/codec.h"

namespace velmora::pdf::images::codec {

const Object& deref(const Document& doc, const Object& o) {
  (void)doc;
  return o;
}

const Object* dict_entry(const Document&, const Dictionary&, std::string_view, std::string_view) {
  return nullptr;
}

std::optional<int64_t> dict_number(const Document&, const Dictionary&, std::string_view,
                                   std::string_view) {
  return std::nullopt;
}

bool is_image_mask(const Document&, const Dictionary&) { return false; }

bool is_transport_filter(std::string_view) { return false; }

std::expected<std::vector<std::string>, ImageError> filter_names(const Document&,
                                                                 const Dictionary&) {
  return std::unexpected("NOT_BUILT: filter_names is not built yet");
}

const Dictionary* parms_for(const Document&, const Dictionary&, size_t) { return nullptr; }

std::expected<std::string, ImageError> transport_decode(const Document&, const Dictionary&,
                                                        std::string_view,
                                                        std::span<const std::string>, uint64_t) {
  return std::unexpected("NOT_BUILT: transport_decode is not built yet");
}

std::expected<RasterImage, ImageError> decode_for_scrub(const Document&, const Stream&, bool) {
  return std::unexpected("NOT_BUILT: decode_for_scrub is not built yet");
}

}  // namespace velmora::pdf::images::codec
