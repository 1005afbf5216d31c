#include "orchestrator/backend/pure_backend.h"

namespace velmora::engine {

BackendResult<void> PureBackend::set_page_rotation(PureDoc&, uint32_t, int32_t) const {
  return std::unexpected(pure::not_built("set_page_rotation"));
}

BackendResult<void> PureBackend::flatten_page_rotation(PureDoc&, uint32_t) const {
  return std::unexpected(pure::not_built("flatten_page_rotation"));
}

BackendResult<void> PureBackend::flatten_page_mirror(PureDoc&, uint32_t) const {
  return std::unexpected(pure::not_built("flatten_page_mirror"));
}

BackendResult<std::vector<DrawOutcome>> PureBackend::draw_tokens_on_page(
    PureDoc&, uint32_t, int32_t, std::array<float, 3>, float, float,
    std::span<const DrawToken>) const {
  return std::unexpected(pure::not_built("draw_tokens_on_page"));
}

BackendResult<void> PureBackend::embed_redaction_xmp(PureDoc&, std::string_view) const {
  return std::unexpected(pure::not_built("embed_redaction_xmp"));
}

BackendResult<InfoScrubReport> PureBackend::scrub_info_dict(PureDoc&) const {
  return std::unexpected(pure::not_built("scrub_info_dict"));
}

BackendResult<MetadataStripReport> PureBackend::strip_object_metadata(PureDoc&) const {
  return std::unexpected(pure::not_built("strip_object_metadata"));
}

BackendResult<void> PureBackend::bake(PureDoc&) const {
  return std::unexpected(pure::not_built("bake"));
}

BackendResult<std::vector<TagChannelString>> PureBackend::harvest_tag_channel(
    const PureDoc&) const {
  return std::unexpected(pure::not_built("harvest_tag_channel"));
}

BackendResult<std::pair<size_t, size_t>> PureBackend::scrub_tag_channel(
    PureDoc&, std::span<const std::string>, std::span<const std::string>) const {
  return std::unexpected(pure::not_built("scrub_tag_channel"));
}

BackendResult<size_t> PureBackend::scrub_annot_strings(PureDoc&,
                                                       std::span<const AnnotStringEntry>) const {
  return std::unexpected(pure::not_built("scrub_annot_strings"));
}

BackendResult<StripReport> PureBackend::strip_signature_ink(PureDoc&, uint32_t,
                                                            std::span<const RemovalRect>) const {
  return std::unexpected(pure::not_built("strip_signature_ink"));
}

}  // namespace velmora::engine
