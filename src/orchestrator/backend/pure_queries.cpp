#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<pdf::stext::FlatText> PureBackend::extract_page_flat(const PureDoc&, uint32_t) const {
  return std::unexpected(pure::not_built("extract_page_flat"));
}

BackendResult<std::vector<PageWords>> PureBackend::extract_word_rects(const PureDoc&,
                                                                      uint32_t) const {
  return std::unexpected(pure::not_built("extract_word_rects"));
}

BackendResult<std::vector<PageUnderlines>> PureBackend::extract_underlines(const PureDoc&,
                                                                           uint32_t) const {
  return std::unexpected(pure::not_built("extract_underlines"));
}

BackendResult<std::vector<ImageRegion>> PureBackend::image_regions(
    const std::filesystem::path&) const {
  return std::unexpected(pure::not_built("image_regions"));
}

BackendResult<std::vector<types::ScannedProbe>> PureBackend::scanned_probes(
    const std::filesystem::path&) const {
  return std::unexpected(pure::not_built("scanned_probes"));
}

BackendResult<std::vector<FilledRect>> PureBackend::enumerate_filled_rects(const PureDoc&,
                                                                           uint32_t) const {
  return std::unexpected(pure::not_built("enumerate_filled_rects"));
}

BackendResult<SigScan> PureBackend::signature_scan(const PureDoc&, uint32_t) const {
  return std::unexpected(pure::not_built("signature_scan"));
}

}  // namespace velmora::engine
