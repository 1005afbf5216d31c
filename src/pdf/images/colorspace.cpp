#include "pdf/images/colorspace.h"

namespace velmora::pdf::images::codec {

std::expected<CsFamily, ImageError> parse_colorspace(const Document&, const Object&, uint64_t) {
  return std::unexpected("NOT_BUILT: parse_colorspace is not built yet");
}

std::expected<CsFamily, ImageError> parse_indexed(const Document&, const Array&, uint64_t) {
  return std::unexpected("NOT_BUILT: parse_indexed is not built yet");
}

std::optional<PaletteEntry> darkest_entry(std::span<const Rgb>) { return std::nullopt; }

std::optional<int64_t> dict_i64(const Document&, const Dictionary&) { return std::nullopt; }

std::expected<RasterImage, ImageError> expand_indexed(const Document&, const Stream&, uint64_t,
                                                      uint64_t, std::span<const std::string>,
                                                      uint64_t, std::span<const Rgb>) {
  return std::unexpected("NOT_BUILT: expand_indexed is not built yet");
}

std::vector<double> decoded_targets(const CsFamily&, uint64_t components, bool) {
  return std::vector<double>(components, 0.0);
}

std::expected<std::vector<uint16_t>, ImageError> fill_samples(const Document&, const Dictionary&,
                                                              uint64_t, uint64_t,
                                                              std::span<const double>) {
  return std::unexpected("NOT_BUILT: fill_samples is not built yet");
}

}  // namespace velmora::pdf::images::codec
